/*
 * Maps tree-sitter's Python grammar onto the converter's own node kinds and field ids, and
 * supplies the small helpers every converter shares. The first call to symbols() builds one
 * SymbolTable for the process. It fills a vector indexed by symbol id from a name-to-S table and
 * looks up the field ids by name, and every conversion afterwards reads that same table. fail
 * turns a concrete node's zero-based start point into a one-based SyntaxError position. binary_op
 * and compare_op translate operator token text into Op values.
 */
#include "pysource/concrete_tree.hpp"

#include <cstring>
#include <unordered_map>

#include "common/errors.hpp"

namespace nurvex::pysource {

namespace {

// Keys are the grammar's node type names, held as views of string literals so they stay valid for
// the whole process; a grammar symbol whose name is missing here keeps S::Other.
const std::unordered_map<std::string_view, S>& named_types() {
  // A function-local static is initialised once, on the first call, and C++ makes that
  // initialisation thread-safe.
  static const std::unordered_map<std::string_view, S> table = {
      {"comment", S::Comment}, {"line_continuation", S::LineContinuation}, {"ERROR", S::Error},
      {"module", S::Module}, {"expression_statement", S::ExpressionStatement},
      {"assignment", S::Assignment}, {"augmented_assignment", S::AugmentedAssignment},
      {"return_statement", S::ReturnStatement}, {"delete_statement", S::DeleteStatement},
      {"raise_statement", S::RaiseStatement}, {"assert_statement", S::AssertStatement},
      {"pass_statement", S::PassStatement}, {"break_statement", S::BreakStatement},
      {"continue_statement", S::ContinueStatement}, {"global_statement", S::GlobalStatement},
      {"nonlocal_statement", S::NonlocalStatement}, {"import_statement", S::ImportStatement},
      {"future_import_statement", S::FutureImportStatement},
      {"import_from_statement", S::ImportFromStatement}, {"print_statement", S::PrintStatement},
      {"exec_statement", S::ExecStatement}, {"type_alias_statement", S::TypeAliasStatement},
      {"if_statement", S::IfStatement}, {"elif_clause", S::ElifClause},
      {"else_clause", S::ElseClause}, {"for_statement", S::ForStatement},
      {"while_statement", S::WhileStatement}, {"try_statement", S::TryStatement},
      {"except_clause", S::ExceptClause}, {"except_group_clause", S::ExceptGroupClause},
      {"finally_clause", S::FinallyClause}, {"with_statement", S::WithStatement},
      {"with_clause", S::WithClause}, {"with_item", S::WithItem},
      {"match_statement", S::MatchStatement}, {"case_clause", S::CaseClause},
      {"function_definition", S::FunctionDefinition}, {"class_definition", S::ClassDefinition},
      {"decorated_definition", S::DecoratedDefinition}, {"decorator", S::Decorator},
      {"block", S::Block}, {"identifier", S::Identifier}, {"attribute", S::Attribute},
      {"subscript", S::Subscript}, {"call", S::Call}, {"argument_list", S::ArgumentList},
      {"keyword_argument", S::KeywordArgument},
      {"parenthesized_expression", S::ParenthesizedExpression},
      {"binary_operator", S::BinaryOperator}, {"unary_operator", S::UnaryOperator},
      {"not_operator", S::NotOperator}, {"boolean_operator", S::BooleanOperator},
      {"comparison_operator", S::ComparisonOperator},
      {"conditional_expression", S::ConditionalExpression}, {"lambda", S::Lambda},
      {"lambda_parameters", S::LambdaParameters}, {"named_expression", S::NamedExpression},
      {"await", S::Await}, {"yield", S::Yield}, {"list", S::List}, {"tuple", S::Tuple},
      {"set", S::Set}, {"dictionary", S::Dictionary}, {"pair", S::Pair},
      {"dictionary_splat", S::DictionarySplat}, {"list_splat", S::ListSplat},
      {"parenthesized_list_splat", S::ParenthesizedListSplat},
      {"list_comprehension", S::ListComprehension}, {"set_comprehension", S::SetComprehension},
      {"dictionary_comprehension", S::DictionaryComprehension},
      {"generator_expression", S::GeneratorExpression}, {"for_in_clause", S::ForInClause},
      {"if_clause", S::IfClause}, {"slice", S::Slice}, {"expression_list", S::ExpressionList},
      {"pattern_list", S::PatternList}, {"tuple_pattern", S::TuplePattern},
      {"list_pattern", S::ListPattern}, {"list_splat_pattern", S::ListSplatPattern},
      {"dictionary_splat_pattern", S::DictionarySplatPattern}, {"as_pattern", S::AsPattern},
      {"as_pattern_target", S::AsPatternTarget}, {"string", S::String},
      {"concatenated_string", S::ConcatenatedString}, {"string_start", S::StringStart},
      {"string_end", S::StringEnd}, {"interpolation", S::Interpolation},
      {"format_specifier", S::FormatSpecifier}, {"format_expression", S::FormatExpression},
      {"type_conversion", S::TypeConversion}, {"integer", S::Integer}, {"float", S::Float},
      {"true", S::True}, {"false", S::False}, {"none", S::None}, {"ellipsis", S::Ellipsis},
      {"type", S::Type}, {"generic_type", S::GenericType}, {"union_type", S::UnionType},
      {"member_type", S::MemberType}, {"constrained_type", S::ConstrainedType},
      {"splat_type", S::SplatType}, {"type_parameter", S::TypeParameter},
      {"parameters", S::Parameters}, {"default_parameter", S::DefaultParameter},
      {"typed_parameter", S::TypedParameter},
      {"typed_default_parameter", S::TypedDefaultParameter},
      {"keyword_separator", S::KeywordSeparator},
      {"positional_separator", S::PositionalSeparator}, {"dotted_name", S::DottedName},
      {"aliased_import", S::AliasedImport}, {"relative_import", S::RelativeImport},
      {"import_prefix", S::ImportPrefix}, {"wildcard_import", S::WildcardImport},
      {"case_pattern", S::CasePattern}, {"class_pattern", S::ClassPattern},
      {"complex_pattern", S::ComplexPattern}, {"dict_pattern", S::DictPattern},
      {"keyword_pattern", S::KeywordPattern}, {"splat_pattern", S::SplatPattern},
      {"union_pattern", S::UnionPattern},
  };
  return table;
}

}  // namespace

// Every symbol id below the grammar's symbol count gets an entry, starting as S::Other, so a
// node's symbol can index named directly.
SymbolTable::SymbolTable() {
  const TSLanguage* lang = tree_sitter_python();
  const std::uint32_t count = ts_language_symbol_count(lang);
  named.assign(count, S::Other);
  const auto& table = named_types();
  for (std::uint32_t id = 0; id < count; ++id) {
    auto symbol = static_cast<TSSymbol>(id);
    // Only regular (named) symbols are mapped, so an anonymous keyword token that shares a node's
    // name, such as the "await" or "lambda" keyword, stays S::Other while the await or lambda node
    // gets its kind.
    if (ts_language_symbol_type(lang, symbol) != TSSymbolTypeRegular) continue;
    // Several symbol ids can carry the same name, and each of them is looked up and mapped.
    auto it = table.find(ts_language_symbol_name(lang, symbol));
    if (it != table.end()) named[id] = it->second;
  }
  // The tree-sitter call takes the name's length explicitly, hence strlen; it returns 0 for a
  // field name the grammar lacks.
  auto field = [&](const char* name) {
    return ts_language_field_id_for_name(lang, name, static_cast<std::uint32_t>(std::strlen(name)));
  };
  f_left = field("left");
  f_right = field("right");
  f_type = field("type");
  f_alias = field("alias");
  f_value = field("value");
  f_key = field("key");
}

// Built on the first call and shared, read-only, by every caller after that.
const SymbolTable& symbols() {
  static const SymbolTable table;
  return table;
}

[[noreturn]] void fail(const std::string& message, TSNode at) {
  throw SyntaxError(message, static_cast<int>(ts_node_start_point(at).row) + 1,
                    static_cast<int>(ts_node_start_point(at).column) + 1);
}

// The token is matched whole, so "//" gives FloorDiv rather than Div, and an augmented form such
// as "+=" is not a key and gives Op::None.
Op binary_op(std::string_view token) {
  static const std::unordered_map<std::string_view, Op> table = {
      {"+", Op::Add}, {"-", Op::Sub}, {"*", Op::Mult}, {"@", Op::MatMult}, {"/", Op::Div},
      {"%", Op::Mod}, {"**", Op::Pow}, {"<<", Op::LShift}, {">>", Op::RShift},
      {"|", Op::BitOr}, {"^", Op::BitXor}, {"&", Op::BitAnd}, {"//", Op::FloorDiv},
  };
  auto it = table.find(token);
  return it == table.end() ? Op::None : it->second;
}

// Only one-word tokens are keys, so "not", "is not" and "not in" give Op::None here.
Op compare_op(std::string_view token) {
  static const std::unordered_map<std::string_view, Op> table = {
      {"==", Op::Eq}, {"!=", Op::NotEq}, {"<", Op::Lt}, {"<=", Op::LtE}, {">", Op::Gt},
      {">=", Op::GtE}, {"is", Op::Is}, {"in", Op::In},
  };
  auto it = table.find(token);
  return it == table.end() ? Op::None : it->second;
}

}  // namespace nurvex::pysource
