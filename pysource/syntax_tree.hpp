#pragma once
// A Python syntax tree in CPython's shape: node kinds and field order as Python 3.12's abstract
// grammar (ASDL) gives them, so that a breadth-first walk over children() visits nodes in the
// order of CPython's ast.walk.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nurvex::pysource {

enum class Kind : std::uint8_t {
  // mod
  Module,
  // stmt
  FunctionDef, AsyncFunctionDef, ClassDef, Return, Delete, Assign, TypeAlias, AugAssign,
  AnnAssign, For, AsyncFor, While, If, With, AsyncWith, Match, Raise, Try, TryStar, Assert,
  Import, ImportFrom, Global, Nonlocal, Expr, Pass, Break, Continue,
  // expr
  BoolOp, NamedExpr, BinOp, UnaryOp, Lambda, IfExp, Dict, Set, ListComp, SetComp, DictComp,
  GeneratorExp, Await, Yield, YieldFrom, Compare, Call, FormattedValue, JoinedStr, Constant,
  Attribute, Subscript, Starred, Name, List, Tuple, Slice,
  // helper structures
  comprehension, ExceptHandler, arguments, arg, keyword, alias, withitem, match_case,
  // pattern
  MatchValue, MatchSingleton, MatchSequence, MatchMapping, MatchClass, MatchStar, MatchAs,
  MatchOr,
  // type_param
  TypeVar, ParamSpec, TypeVarTuple,
};

// The ASDL class name of a kind ("FunctionDef", "arg", ...).
std::string_view kind_name(Kind kind);
bool is_statement(Kind kind);

// Names of the node-valued fields. A node stores only the fields of its kind, in ASDL order.
enum class F : std::uint8_t {
  body, args, decorator_list, returns, type_params, bases, keywords, value, targets, target,
  annotation, iter, orelse, test, items, subject, cases, exc, cause, handlers, finalbody, msg,
  names, values, left, right, operand, keys, elts, elt, generators, key, func, comparators,
  format_spec, slice, lower, upper, step, ifs, type, posonlyargs, vararg, kwonlyargs,
  kw_defaults, kwarg, defaults, context_expr, optional_vars, pattern, guard, patterns,
  kwd_patterns, cls, bound, name,
};
std::string_view field_name(F field);

// Operators of BoolOp, BinOp, UnaryOp, AugAssign and Compare.
enum class Op : std::uint8_t {
  None,
  And, Or,
  Add, Sub, Mult, MatMult, Div, Mod, Pow, LShift, RShift, BitOr, BitXor, BitAnd, FloorDiv,
  Invert, Not, UAdd, USub,
  Eq, NotEq, Lt, LtE, Gt, GtE, Is, IsNot, In, NotIn,
};
std::string_view op_name(Op op);  // "Add", "NotIn", ...

// The value of a Constant (and of MatchSingleton).
enum class ConstKind : std::uint8_t { None, True, False, Ellipsis, Int, Float, Complex, Str, Bytes };

struct Node;
using NodeList = std::vector<Node*>;

struct Field {
  F name;
  // An optional field holds zero or one node. List entries are null where CPython has None:
  // Dict.keys for "**" entries, arguments.kw_defaults for keyword-only parameters without default.
  NodeList nodes;
};

struct Node {
  Kind kind = Kind::Module;
  // 1-based lines, 0-based columns counted in UTF-8 bytes. lineno is CPython's for every
  // statement and expression, end_lineno for every statement (comments never extend it).
  int lineno = 0;
  int col_offset = 0;
  int end_lineno = 0;
  int end_col_offset = 0;

  // Identifier fields: FunctionDef/ClassDef name, Name.id, Attribute.attr,
  // arg.arg, keyword.arg ("" for **), alias.name, ImportFrom.module, ExceptHandler.name,
  // MatchAs/MatchStar name, MatchMapping.rest, TypeVar/ParamSpec/TypeVarTuple name.
  std::string name;
  bool has_name = false;  // distinguishes "absent" from "" where CPython has None
  std::string asname;     // alias.asname ("" when absent)
  std::vector<std::string> identifiers;  // Global/Nonlocal names, MatchClass.kwd_attrs

  Op op = Op::None;     // BoolOp, BinOp, UnaryOp, AugAssign
  std::vector<Op> ops;  // Compare
  int level = 0;        // ImportFrom.level
  int simple = 0;       // AnnAssign.simple
  int is_async = 0;     // comprehension.is_async
  int conversion = -1;  // FormattedValue.conversion: -1, 's', 'r' or 'a'

  // Constant / MatchSingleton value.
  ConstKind const_kind = ConstKind::None;
  // Int: decimal digits; Float/Complex: Python's repr ("1.5", "1e+16", "inf", "2j"); Str: the
  // decoded value as UTF-8 (lone surrogates from "\ud800" escapes encoded like other code
  // points); Bytes: one char per byte.
  std::string const_text;
  bool u_prefix = false;   // Constant.kind == "u"

  std::vector<Field> fields;

  // The nodes of a field (empty when the kind has no such field or it is absent).
  const NodeList& get(F field) const;
  // The single node of an optional or required field, or nullptr.
  Node* one(F field) const;
  // Direct children in ASDL field order, list fields element by element, nulls skipped
  // (as ast.iter_child_nodes).
  NodeList children() const;
};

// A parsed module. Owns every node; pointers stay valid for the tree's lifetime.
class Tree {
 public:
  Tree() = default;
  Tree(Tree&&) noexcept = default;
  Tree& operator=(Tree&&) noexcept = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const Node& module() const { return *root_; }
  // Number of lines as CPython counts them (LF, CR LF and CR end a line).
  int line_count() const { return line_count_; }
  // The deepest nesting of its nodes, as the parser counts it: a walk that recurses over the tree
  // needs a stack for that many levels (see tree_needs_large_stack).
  int depth() const { return depth_; }

  Node* make(Kind kind);
  void set_root(Node* root) { root_ = root; }
  void set_line_count(int n) { line_count_ = n; }
  void set_depth(int n) { depth_ = n; }

 private:
  std::deque<Node> nodes_;
  Node* root_ = nullptr;
  int line_count_ = 0;
  int depth_ = 0;
};

// ast.walk: breadth-first from node, node itself first.
std::vector<const Node*> walk(const Node& node);

}  // namespace nurvex::pysource
