#pragma once
// Conversion of tree-sitter's tree of one module into the CPython-shaped tree. The member
// functions live in one file per family, named in the sections below.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pysource/concrete_tree.hpp"
#include "pysource/converter.hpp"
#include "pysource/indentation.hpp"
#include "pysource/respelling.hpp"
#include "pysource/syntax_tree.hpp"

namespace nurvex::pysource {

// CPython refuses more than 200 nested brackets ("too many nested parentheses").
constexpr int MAX_BRACKETS = 200;
// Other nesting (chains of unary operators, attributes, calls, subscripts, conditional
// expressions, lambdas, binary operators...) is bounded by the depth of the tree that CPython's
// ast module builds: it refuses one deeper than some 3,000 levels (2,993 unary operators in an
// assignment, a builder chain of 1,496 calls). The conversion counts a level for every statement
// and expression, and for a few wrappers that CPython's tree does not have (parentheses, at most
// 200, and annotations), so that its bound lies that much above CPython's: it reads whatever
// CPython reads.
constexpr int MAX_DEPTH = 3300;
// f-strings nested in the replacement fields of f-strings: CPython refuses the 150th.
constexpr int MAX_FSTRING_NESTING = 149;
// Replacement fields nested in the format specs of one f-string ("f'{x:{y:{z}}}'"): CPython
// refuses the fourth.
constexpr int MAX_FIELD_NESTING = 3;

class ModuleConverter {
 public:
  // depth_limit is MAX_DEPTH, or SHALLOW_DEPTH for a conversion that throws NeedsLargeStack past
  // it.
  ModuleConverter(std::string_view text, std::string_view written, const RespelledPlaces& respelled,
                  std::vector<LogicalLine>& lines, int depth_limit)
      : src_(text),
        written_(written),
        respelled_(respelled),
        stars_read_(respelled.stars.size(), false),
        lines_(lines),
        depth_limit_(depth_limit) {}

  // Converts the module; fills the logical lines for the indentation check.
  Tree run(TSNode root);

 private:
  std::string_view src_;      // the text parsed
  std::string_view written_;  // the text as written
  const RespelledPlaces& respelled_;
  std::vector<bool> stars_read_;  // per respelled star: converted
  std::vector<LogicalLine>& lines_;
  Tree tree_;
  const SymbolTable& sym_ = symbols();
  TSNode as_pattern_operand_{};  // an as-pattern read as its operand (see with_item)
  int depth_limit_;
  int depth_ = 0;               // recursion depth of the conversion
  int max_depth_ = 0;           // the deepest level reached, binary operators included
  int fstring_nesting_ = 0;     // f-strings around the one being converted, and it
  int field_nesting_ = 0;       // replacement fields of the f-string being converted
  int indent_depth_ = 0;        // indented blocks around the statement being converted
  bool single_quoted_ = false;  // the string literal being read has one-character quotes
  S context_ = S::Module;       // the concrete node whose children are being converted
  S enclosing_ = S::Module;     // context_ of the expression being converted

  // Sets context_ for the conversions of one scope.
  struct Context {
    S& slot;
    S saved;
    Context(S& s, S value) : slot(s), saved(s) { slot = value; }
    ~Context() { slot = saved; }
  };

  // One level deeper for the scope of a conversion.
  struct DepthGuard {
    ModuleConverter& converter;
    DepthGuard(ModuleConverter& c, TSNode at) : converter(c) { c.enter_level(++c.depth_, at); }
    ~DepthGuard() { --converter.depth_; }
  };
  // Checks a level reached, and records it.
  void enter_level(int level, TSNode at);

  // Counts one more in a nesting count for the scope of a conversion.
  struct Nesting {
    int& count;
    Nesting(int& c, int limit, const char* message, TSNode at) : count(c) {
      if (++count > limit) fail(message, at);
    }
    ~Nesting() { --count; }
  };

  enum class Target { Store, Del, Aug, Ann };

  struct StringPart {
    bool is_f = false;
    bool is_bytes = false;
    bool is_u = false;
  };

  // --- Concrete tree, line joins, statements and blocks (module_converter.cpp) -------------
  std::vector<Kid> kids(TSNode node) const;
  std::vector<Kid> named_kids(TSNode node) const;
  S kind_of(TSNode node) const;
  std::string_view text(TSNode node) const;
  // Whether one of the node's own tokens is a ",".
  bool has_comma(TSNode node) const;
  static int line_of(TSNode node);
  Node* make(Kind kind, TSNode at);
  static void add(Node* node, F field, NodeList nodes);
  static void add_one(Node* node, F field, Node* child);
  // Moves the node's start back to first's, if that is earlier.
  static void start_at(Node* node, const Node* first);
  static void end_at(Node* node, const Node* last);
  void logical_line(TSNode at);
  std::string identifier(TSNode node) const;
  // The identifier of the node's bytes in source (the text parsed or the text as written).
  std::string identifier(TSNode node, std::string_view source) const;
  static bool is_body_part(S s);
  // Every line break between two tokens follows a backslash.
  bool continued(std::uint32_t from, std::uint32_t to) const;
  // A logical line continues past a line break only inside brackets or after a backslash;
  // tree-sitter skips line breaks wherever its grammar cannot end a statement ("x = 1 +" on
  // one line and "2" on the next). header_only checks a compound statement up to its body.
  void check_line_joins(TSNode root, bool header_only);
  static bool is_compound(S s);
  void statement(const Kid& k, NodeList& out);
  // The statements of a block; colon_row is the row of the header's colon.
  NodeList block(TSNode blk, TSNode header, std::uint32_t colon_row);
  // Finds the block child of a clause or compound statement and the row of the colon before it.
  NodeList clause_body(TSNode clause);

  // --- Simple statements (simple_statement_converter.cpp) ----------------------------------
  Node* expression_statement(TSNode node);
  // The right side of an assignment: an expression, a bare tuple or a yield.
  Node* rhs(TSNode node);
  Node* assignment(TSNode stmt_node, TSNode node);
  // tree-sitter reads "type(x).attr = value" as a type alias of "(x).attr": rebuild the
  // assignment, with the call of type in place of the innermost primary.
  Node* misparsed_type_assignment(TSNode node);
  Node* return_statement(TSNode node);
  Node* delete_statement(TSNode node);
  Node* raise_statement(TSNode node);
  Node* assert_statement(TSNode node);
  // global and nonlocal (s tells which).
  Node* scope_statement(TSNode node, S s);
  std::string dotted(TSNode node) const;
  Node* alias(TSNode node);
  Node* import_statement(TSNode node);
  Node* import_from(TSNode node, bool future);
  Node* type_alias(TSNode node);
  // "print >> f, x" is valid Python 3 (a tuple holding a shift); other print statements are
  // Python 2.
  Node* print_chevron(TSNode node);

  // --- Compound statements (compound_statement_converter.cpp) ------------------------------
  // if/elif chains: each elif is an If in the orelse of the one before.
  Node* if_statement(TSNode node);
  // The statement whose end is the compound statement's end.
  static const Node* last_statement_end(const Node* n);
  Node* for_statement(TSNode node);
  Node* while_statement(TSNode node);
  Node* try_statement(TSNode node);
  Node* except_handler(TSNode node, bool group, bool& is_star);
  // One item from its value: an expression, or an as-pattern "expression as target"; sole
  // tells that it is the statement's only item, whose parentheses may enclose an as-pattern.
  Node* with_item(TSNode value, bool sole);
  // The as-pattern that ends a conditional expression or lambda body of a with item's value,
  // or a null node.
  TSNode trailing_as_pattern(TSNode value) const;
  // Ends the conditional expressions and lambdas of a with item's value where their last
  // operand ends, before the "as" that tree-sitter gave them.
  static void end_before_trailing_as(Node* context);
  // Whether CPython's parenthesised item list takes a value of this kind as an item.
  static bool is_with_item_value(S s);
  NodeList with_items(TSNode clause);
  Node* with_statement(TSNode node);
  Node* decorated(TSNode node);
  Node* function_def(TSNode node, NodeList decorators);
  Node* class_def(TSNode node, NodeList decorators);
  NodeList type_params(TSNode node);

  // --- Expressions: dispatch, names, attributes, literals (expression_converter.cpp) -------
  Node* expr(TSNode node);
  Node* expr_node(TSNode node, S s);
  // tree-sitter reads "*a.b()" as a call of the starred "a.b" (and "*a + b" alike); CPython's
  // star covers the whole expression.
  Node* hoist_star(Node* n);
  // An expression where CPython's grammar takes no "*" form (conditions, operands, values...).
  Node* unstarred(TSNode node);
  Node* starred(TSNode node);
  Node* name_expr(TSNode node);
  // Whether the node is a name respelled as a number, and that name.
  bool is_respelled_name(TSNode node) const;
  Node* written_name(TSNode node);
  Node* attribute(TSNode node);
  Node* parenthesized(TSNode node);
  Node* constant(ConstKind kind, TSNode at);
  Node* integer_literal(TSNode node);
  Node* float_literal(TSNode node);
  // Checks underscores and stray letters of a float or imaginary token; returns it.
  std::string_view check_decimal(std::string_view t, TSNode at) const;
  // Annotations and type aliases: tree-sitter's "type" wrapper around an expression.
  Node* type_expr(TSNode node);
  // An annotation, return annotation, alias value or bound: a type, not starred.
  Node* annotation(TSNode node);
  void check_target(const Node* t, Target mode, TSNode at);

  // --- Operators, conditionals, ":=", await, yield, lambda (operator_converter.cpp) --------
  Node* unary_op(TSNode node);
  // The index of the respelled star not yet converted whose operand starts at the node, or -1.
  std::ptrdiff_t respelled_star(TSNode node) const;
  // The starred expression of a respelled star: the node is its operand. CPython's star takes
  // an operand of "|" or tighter.
  Node* respelled_starred(TSNode node, std::ptrdiff_t star);
  static int binary_precedence(Op op);
  // A run of binary operators (and "|" of annotations) rebuilt with Python's precedence:
  // tree-sitter's grammar binds "^" tighter than "&" and nests unions to the right.
  Node* binary_chain(TSNode root);
  Node* bool_op(TSNode node);
  std::string bool_op_text(TSNode node) const;
  Node* compare(TSNode node);
  Node* conditional(TSNode node);
  // "x := a if b else c", read by the grammar as "(x := a) if b else c"; ks are the
  // conditional's operands, outer the kind of expression around it.
  Node* named_conditional(TSNode node, const std::vector<Kid>& ks, S outer);
  Node* named_expr(TSNode node);
  // CPython's grammar takes an unparenthesised ":=" only directly inside these.
  static bool walrus_allowed(S enclosing);
  Node* await_expr(TSNode node);
  Node* yield_expr(TSNode node);
  Node* lambda(TSNode node);

  // --- Containers, subscripts, slices, comprehensions (container_converter.cpp) ------------
  Node* sequence(Kind kind, TSNode node);
  Node* tuple(TSNode node);
  Node* tuple_pattern(TSNode node);
  Node* dictionary(TSNode node);
  Node* subscript(TSNode node);
  Node* slice(TSNode node);
  Node* comprehension_expr(Kind kind, TSNode node);

  // --- Parameters and calls (call_converter.cpp) -------------------------------------------
  Node* make_arg(TSNode name_node, TSNode at, Node* annotation);
  Node* arguments(TSNode node);
  static std::vector<const Node*> walk_args(const Node* args);
  Node* call(TSNode node);
  void call_arguments(TSNode list, NodeList& args, NodeList& keywords);
  bool is_parenthesized_genexp(TSNode node) const;

  // --- Strings (string_converter.cpp) ------------------------------------------------------
  StringPart prefix_of(TSNode start_token, std::string_view prefix) const;
  void flush_literal(NodeList& values, std::string& pending, TSNode at);
  std::string decode_piece(std::string_view raw_text, bool raw, bool bytes, bool fstring, TSNode at) const;
  // One f-string body (or format spec) from begin to end, interpolations given as kids.
  void fstring_pieces(TSNode owner, std::uint32_t begin, std::uint32_t end, bool raw,
                      NodeList& values, std::string& pending, TSNode at);
  void interpolation(TSNode node, bool raw, NodeList& values, std::string& pending);
  Node* string(TSNode node);

  // --- Match statements (pattern_converter.cpp) --------------------------------------------
  Node* match_statement(TSNode node);
  Node* match_case(TSNode node);
  Node* capture(TSNode at, std::string name);
  // The name after "as" in a pattern.
  std::string capture_target(TSNode node);
  // Value patterns: a dotted name or a literal, possibly negated or complex.
  Node* value_expr(const std::vector<Kid>& ks, std::size_t& i);
  // Patterns of one level: the named children of a pattern container, "-" tokens included.
  NodeList pattern_list(TSNode node);
  Node* pattern(TSNode node);
  Node* pattern_item(const std::vector<Kid>& ks, std::size_t& i);
  Node* class_pattern(TSNode node);
  Node* dict_pattern(TSNode node);
};

}  // namespace nurvex::pysource
