#pragma once
// tree-sitter's concrete syntax tree of Python, as the conversion reads it: node types,
// field ids and children.
#include <tree_sitter/api.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pysource/syntax_tree.hpp"

namespace nurvex::pysource {

extern "C" const TSLanguage* tree_sitter_python(void);

// The tree-sitter node types the conversion reads.
enum class S : std::uint8_t {
  Other,
  Comment, LineContinuation, Error,
  Module, ExpressionStatement, Assignment, AugmentedAssignment, ReturnStatement,
  DeleteStatement, RaiseStatement, AssertStatement, PassStatement, BreakStatement,
  ContinueStatement, GlobalStatement, NonlocalStatement, ImportStatement, FutureImportStatement,
  ImportFromStatement, PrintStatement, ExecStatement, TypeAliasStatement, IfStatement,
  ElifClause, ElseClause, ForStatement, WhileStatement, TryStatement, ExceptClause,
  ExceptGroupClause, FinallyClause, WithStatement, WithClause, WithItem, MatchStatement,
  CaseClause, FunctionDefinition, ClassDefinition, DecoratedDefinition, Decorator, Block,
  Identifier, Attribute, Subscript, Call, ArgumentList, KeywordArgument, ParenthesizedExpression,
  BinaryOperator, UnaryOperator, NotOperator, BooleanOperator, ComparisonOperator,
  ConditionalExpression, Lambda, LambdaParameters, NamedExpression, Await, Yield, List, Tuple,
  Set, Dictionary, Pair, DictionarySplat, ListSplat, ParenthesizedListSplat, ListComprehension,
  SetComprehension, DictionaryComprehension, GeneratorExpression, ForInClause, IfClause, Slice,
  ExpressionList, PatternList, TuplePattern, ListPattern, ListSplatPattern,
  DictionarySplatPattern, AsPattern, AsPatternTarget, String, ConcatenatedString, StringStart,
  StringEnd, Interpolation, FormatSpecifier, FormatExpression, TypeConversion, Integer, Float,
  True, False, None, Ellipsis, Type, GenericType, UnionType, MemberType, ConstrainedType,
  SplatType, TypeParameter, Parameters, DefaultParameter, TypedParameter, TypedDefaultParameter,
  KeywordSeparator, PositionalSeparator, DottedName, AliasedImport, RelativeImport, ImportPrefix,
  WildcardImport, CasePattern, ClassPattern, ComplexPattern, DictPattern, KeywordPattern,
  SplatPattern, UnionPattern,
};

// Symbol id -> S for named symbols, built once per process.
struct SymbolTable {
  std::vector<S> named;
  TSFieldId f_left = 0, f_right = 0, f_type = 0, f_alias = 0, f_value = 0, f_key = 0;

  SymbolTable();
};

const SymbolTable& symbols();

// One child of a concrete node; comments and line continuations are left out.
struct Kid {
  TSNode node;
  S s;
  bool named;
  TSFieldId field;
};

// Throws nurvex::SyntaxError at the node's position.
[[noreturn]] void fail(const std::string& message, TSNode at);

// Operator tokens; Op::None for anything else.
Op binary_op(std::string_view token);
Op compare_op(std::string_view token);

}  // namespace nurvex::pysource
