/*
 * Maps the Kind, F and Op enumerations to their names through tables indexed by each enumerator's
 * numeric value, so each table's order must match its enum's declaration order exactly. Node's
 * lookups scan the node's own short field list: get hands back a shared empty list for an absent
 * field, one takes that list's first entry, and children flattens every field in stored order.
 * Tree::make allocates nodes in a deque so that earlier node pointers stay valid, and walk visits
 * them breadth-first using its result vector as the queue.
 */
#include "pysource/syntax_tree.hpp"

namespace nurvex::pysource {

namespace {
// Indexed by static_cast<int>(Kind), so a new kind's name must be inserted at the same position as
// its enumerator.
constexpr std::string_view KIND_NAMES[] = {
    "Module",
    "FunctionDef",
    "AsyncFunctionDef",
    "ClassDef",
    "Return",
    "Delete",
    "Assign",
    "TypeAlias",
    "AugAssign",
    "AnnAssign",
    "For",
    "AsyncFor",
    "While",
    "If",
    "With",
    "AsyncWith",
    "Match",
    "Raise",
    "Try",
    "TryStar",
    "Assert",
    "Import",
    "ImportFrom",
    "Global",
    "Nonlocal",
    "Expr",
    "Pass",
    "Break",
    "Continue",
    "BoolOp",
    "NamedExpr",
    "BinOp",
    "UnaryOp",
    "Lambda",
    "IfExp",
    "Dict",
    "Set",
    "ListComp",
    "SetComp",
    "DictComp",
    "GeneratorExp",
    "Await",
    "Yield",
    "YieldFrom",
    "Compare",
    "Call",
    "FormattedValue",
    "JoinedStr",
    "Constant",
    "Attribute",
    "Subscript",
    "Starred",
    "Name",
    "List",
    "Tuple",
    "Slice",
    "comprehension",
    "ExceptHandler",
    "arguments",
    "arg",
    "keyword",
    "alias",
    "withitem",
    "match_case",
    "MatchValue",
    "MatchSingleton",
    "MatchSequence",
    "MatchMapping",
    "MatchClass",
    "MatchStar",
    "MatchAs",
    "MatchOr",
    "TypeVar",
    "ParamSpec",
    "TypeVarTuple",
};
// Indexed by static_cast<int>(F); the entry order mirrors the F enum one for one.
constexpr std::string_view FIELD_NAMES[] = {
    "body",
    "args",
    "decorator_list",
    "returns",
    "type_params",
    "bases",
    "keywords",
    "value",
    "targets",
    "target",
    "annotation",
    "iter",
    "orelse",
    "test",
    "items",
    "subject",
    "cases",
    "exc",
    "cause",
    "handlers",
    "finalbody",
    "msg",
    "names",
    "values",
    "left",
    "right",
    "operand",
    "keys",
    "elts",
    "elt",
    "generators",
    "key",
    "func",
    "comparators",
    "format_spec",
    "slice",
    "lower",
    "upper",
    "step",
    "ifs",
    "type",
    "posonlyargs",
    "vararg",
    "kwonlyargs",
    "kw_defaults",
    "kwarg",
    "defaults",
    "context_expr",
    "optional_vars",
    "pattern",
    "guard",
    "patterns",
    "kwd_patterns",
    "cls",
    "bound",
    "name",
};
// Indexed by static_cast<int>(Op); index 0 holds "None" for Op::None, the operator-less default.
constexpr std::string_view OP_NAMES[] = {
    "None",
    "And",
    "Or",
    "Add",
    "Sub",
    "Mult",
    "MatMult",
    "Div",
    "Mod",
    "Pow",
    "LShift",
    "RShift",
    "BitOr",
    "BitXor",
    "BitAnd",
    "FloorDiv",
    "Invert",
    "Not",
    "UAdd",
    "USub",
    "Eq",
    "NotEq",
    "Lt",
    "LtE",
    "Gt",
    "GtE",
    "Is",
    "IsNot",
    "In",
    "NotIn",
};
// Static storage, so the reference that get returns for an absent field never dangles.
const NodeList EMPTY_LIST;
}  // namespace

// The argument must be a declared enumerator; the index into the table is not range-checked.
std::string_view kind_name(Kind kind) { return KIND_NAMES[static_cast<int>(kind)]; }
std::string_view field_name(F field) { return FIELD_NAMES[static_cast<int>(field)]; }
std::string_view op_name(Op op) { return OP_NAMES[static_cast<int>(op)]; }

// Relies on statement kinds being contiguous in Kind. Example: Kind::Pass gives true, while Module
// and Kind::BoolOp, the first expression kind, give false.
bool is_statement(Kind kind) { return kind >= Kind::FunctionDef && kind <= Kind::Continue; }

// First field with a matching name wins; linear search is enough because a node stores only its
// own kind's fields.
const NodeList& Node::get(F field) const {
  for (const auto& f : fields) {
    if (f.name == field) return f.nodes;
  }
  return EMPTY_LIST;
}

// Gives nullptr both when the field is absent and when its first entry is a null placeholder; for
// a list field it is simply the first element.
Node* Node::one(F field) const {
  const auto& list = get(field);
  return list.empty() ? nullptr : list.front();
}

// Builds a new vector of pointers each call.
NodeList Node::children() const {
  NodeList out;
  for (const auto& f : fields) {
    for (Node* n : f.nodes) {
      if (n) out.push_back(n);
    }
  }
  return out;
}

// deque::emplace_back never relocates existing elements, so pointers handed out by earlier calls
// stay valid as the tree grows.
Node* Tree::make(Kind kind) {
  Node& node = nodes_.emplace_back();
  node.kind = kind;
  return &node;
}

// Index i walks the same vector that children are appended to, so nodes come out level by level.
// Example: Module whose body is [Expr(Call)] yields Module, Expr, Call.
std::vector<const Node*> walk(const Node& node) {
  std::vector<const Node*> order{&node};
  for (std::size_t i = 0; i < order.size(); ++i) {
    for (const auto& f : order[i]->fields) {
      for (const Node* n : f.nodes) {
        if (n) order.push_back(n);
      }
    }
  }
  return order;
}

}  // namespace nurvex::pysource
