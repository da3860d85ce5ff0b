/*
 * Turns syntax-tree expressions back into Python source, following ast._Unparser's rules. An
 * Unparser appends to out_, and visit dispatches on the node kind. Each writer gets its context's
 * precedence and adds parentheses when that exceeds its own. Texts that must be inspected before
 * being written (f-string parts, lambda parameters, definition heads) are rendered by a separate
 * Unparser and copied in. F-string quotes come from str_literal_helper, whose list of usable quote
 * kinds narrows part by part. Other statements and patterns produce no text.
 */
#include "pysource/unparser.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "common/text.hpp"
#include "pysource/literals.hpp"

namespace nurvex::pysource {

namespace {

// ast._Precedence
enum P : int {
  // Values rise from loosest to tightest: NAMED_EXPR 1, TUPLE 2, YIELD 3, TEST 4, OR 5, AND 6, NOT
  // 7, CMP 8, EXPR and BOR 9, up to ATOM 18; a writer adds parentheses when the context value
  // exceeds its own.
  NAMED_EXPR = 1, TUPLE, YIELD, TEST, OR, AND, NOT, CMP, EXPR, BOR = EXPR, BXOR, BAND, SHIFT,
  ARITH, TERM, FACTOR, POWER, AWAIT, ATOM,
};
// One level tighter, capped at ATOM; for example next(TEST) is OR, so a conditional expression
// visited there gets parentheses.
int next(int p) { return p < ATOM ? p + 1 : p; }

// Preference order: when several quote kinds fit, the earliest listed is used.
const std::array<std::string_view, 4> ALL_QUOTES = {"'", "\"", "\"\"\"", "'''"};
// Fallback when a raw newline requires triple quotes but the narrowed list has none left.
const std::vector<std::string_view> MULTI_QUOTES = {"\"\"\"", "'''"};

const char* binop_text(Op op) {
  switch (op) {
    case Op::Add: return "+";
    case Op::Sub: return "-";
    case Op::Mult: return "*";
    case Op::MatMult: return "@";
    case Op::Div: return "/";
    case Op::Mod: return "%";
    case Op::LShift: return "<<";
    case Op::RShift: return ">>";
    case Op::BitOr: return "|";
    case Op::BitXor: return "^";
    case Op::BitAnd: return "&";
    case Op::FloorDiv: return "//";
    case Op::Pow: return "**";
    default: return "?";
  }
}

// Mult, MatMult, Div, Mod and FloorDiv all take the default TERM.
int binop_precedence(Op op) {
  switch (op) {
    case Op::Add:
    case Op::Sub: return ARITH;
    case Op::LShift:
    case Op::RShift: return SHIFT;
    case Op::BitOr: return BOR;
    case Op::BitXor: return BXOR;
    case Op::BitAnd: return BAND;
    case Op::Pow: return POWER;
    default: return TERM;
  }
}

const char* cmpop_text(Op op) {
  switch (op) {
    case Op::Eq: return "==";
    case Op::NotEq: return "!=";
    case Op::Lt: return "<";
    case Op::LtE: return "<=";
    case Op::Gt: return ">";
    case Op::GtE: return ">=";
    case Op::Is: return "is";
    case Op::IsNot: return "is not";
    case Op::In: return "in";
    case Op::NotIn: return "not in";
    default: return "?";
  }
}

// float("inf") is written as a literal that overflows to it, as ast.unparse does.
const std::string INF_TEXT = "1e309";

// text is the literal's body without quotes; quotes lists the quote kinds that can enclose it, the
// first being the one writers use.
struct LiteralResult {
  std::string text;
  std::vector<std::string_view> quotes;
  bool escaped_quotes = false;  // no quote kind was free: the text is repr's, quotes escaped
};

// ast._Unparser._str_literal_helper
LiteralResult str_literal_helper(std::string_view value, const std::vector<std::string_view>& quote_types,
                                 bool escape_special_whitespace) {
  // Backslashes and unprintable code points become escapes; newline and tab stay raw unless
  // escape_special_whitespace is set.
  std::string escaped;
  for (char32_t cp : decode_str_value(value)) {
    if (!escape_special_whitespace && (cp == '\n' || cp == '\t')) {
      common::append_utf8(escaped, cp);
    } else if (cp == '\\' || !is_printable(cp)) {
      escaped += unicode_escape(cp);
    } else {
      common::append_utf8(escaped, cp);
    }
  }
  std::vector<std::string_view> possible;
  const bool has_newline = escaped.find('\n') != std::string::npos;
  for (std::string_view q : quote_types) {
    // A raw newline in the text leaves only the triple-quote kinds.
    if (has_newline && q.size() != 3) continue;
    // A quote kind occurring anywhere in the text is dropped; for text it's, both ' and ''' go.
    if (escaped.find(q) != std::string::npos) continue;
    possible.push_back(q);
  }
  // No quote kind fits: str_repr escapes quotes itself, and the first allowed kind containing
  // repr's opening character is chosen, with repr's own quotes stripped.
  if (possible.empty()) {
    std::string repr = str_repr(value);
    std::string_view quote = repr.substr(0, 1);
    for (std::string_view q : quote_types) {
      if (q.find(repr[0]) != std::string_view::npos) {
        quote = q;
        break;
      }
    }
    return {repr.substr(1, repr.size() - 2), {quote}, true};
  }
  // Stable sort moves kinds starting with the text's last character to the back; if one still
  // comes first, that character is backslash-escaped so it cannot merge with the closing quote.
  // Example: text '''" leaves only """, so the body becomes '''\".
  if (!escaped.empty()) {
    const char last = escaped.back();
    std::stable_sort(possible.begin(), possible.end(), [last](std::string_view a, std::string_view b) {
      return (a[0] == last) < (b[0] == last);
    });
    if (possible[0][0] == last) {
      escaped.pop_back();
      escaped.push_back('\\');
      escaped.push_back(last);
    }
  }
  return {escaped, possible};
}

class Unparser {
 public:
  // True only for the renderer inside a replacement field, where string constants pick their
  // quotes instead of using repr's backslash escapes.
  explicit Unparser(bool avoid_backslashes = false) : avoid_backslashes_(avoid_backslashes) {}

  // Clears out_ so the object can be reused. At the default TEST a Tuple is parenthesized (TEST 4
  // > TUPLE 2), so unparse of a, b gives "(a, b)".
  std::string run(const Node& node, int precedence = TEST) {
    out_.clear();
    visit(node, precedence);
    return out_;
  }

  // Writes each decorator on its own line, then the header up to the colon, with the body omitted.
  std::string head(const Node& def) {
    out_.clear();
    for (const Node* d : def.get(F::decorator_list)) {
      out_ += "@";
      visit(*d, TEST);
      out_ += "\n";
    }
    if (def.kind == Kind::ClassDef) {
      out_ += "class " + def.name;
      type_params(def);
      const auto& bases = def.get(F::bases);
      const auto& keywords = def.get(F::keywords);
      if (!bases.empty() || !keywords.empty()) {
        out_ += "(";
        bool comma = false;
        // Bases then keywords form one comma-separated list sharing the comma flag.
        for (const NodeList* list : {&bases, &keywords}) {
          for (const Node* e : *list) {
            if (comma) out_ += ", ";
            comma = true;
            visit(*e, TEST);
          }
        }
        out_ += ")";
      }
    } else {
      out_ += def.kind == Kind::AsyncFunctionDef ? "async def " : "def ";
      out_ += def.name;
      type_params(def);
      out_ += "(";
      if (const Node* args = def.one(F::args)) arguments(*args);
      out_ += ")";
      if (const Node* returns = def.one(F::returns)) {
        out_ += " -> ";
        visit(*returns, TEST);
      }
    }
    out_ += ":";
    return out_;
  }

 private:
  std::string out_;
  bool avoid_backslashes_;

  // Prefixes "*" for TypeVarTuple and "**" for ParamSpec, then the name and any bound.
  void type_params(const Node& def) {
    const auto& params = def.get(F::type_params);
    if (params.empty()) return;
    out_ += "[";
    bool first = true;
    for (const Node* p : params) {
      if (!first) out_ += ", ";
      first = false;
      if (p->kind == Kind::TypeVarTuple) out_ += "*";
      if (p->kind == Kind::ParamSpec) out_ += "**";
      out_ += p->name;
      if (const Node* bound = p->one(F::bound)) {
        out_ += ": ";
        visit(*bound, TEST);
      }
    }
    out_ += "]";
  }

  void list(const NodeList& nodes, int precedence = TEST) {
    bool first = true;
    for (const Node* n : nodes) {
      if (!first) out_ += ", ";
      first = false;
      visit(*n, precedence);
    }
  }

  // items_view: one item gets a trailing comma.
  void items_view(const NodeList& nodes) {
    // A single element gets a trailing comma so it still reads as a tuple; an empty list writes
    // nothing.
    if (nodes.size() == 1) {
      visit(*nodes[0], TEST);
      out_ += ",";
    } else {
      list(nodes);
    }
  }

  // Writes text only when condition holds; used for both the opening and closing parenthesis.
  void open_if(bool condition, const char* text) {
    if (condition) out_ += text;
  }

  void write_constant(const Node& node) {
    switch (node.const_kind) {
      case ConstKind::None: out_ += "None"; break;
      case ConstKind::True: out_ += "True"; break;
      case ConstKind::False: out_ += "False"; break;
      case ConstKind::Ellipsis: out_ += "..."; break;
      case ConstKind::Int: out_ += node.const_text; break;
      case ConstKind::Float:
      case ConstKind::Complex:
        // inf becomes 1e309, which overflows back to infinity, and nan becomes (1e309-1e309); this
        // also rewrites complex reprs, e.g. infj to 1e309j.
        out_ += common::replace_all(common::replace_all(node.const_text, "inf", INF_TEXT), "nan",
                            "(" + INF_TEXT + "-" + INF_TEXT + ")");
        break;
      case ConstKind::Str:
        // Inside a replacement field the constant must avoid backslashes, so quotes are chosen
        // rather than escaped.
        if (avoid_backslashes_) {
          write_str_avoiding_backslashes(node.const_text);
        } else {
          out_ += str_repr(node.const_text);
        }
        break;
      case ConstKind::Bytes: out_ += bytes_repr(node.const_text); break;
    }
  }

  // Uses the first usable quote kind; if the helper fell back on repr, r.text already carries its
  // escapes.
  void write_str_avoiding_backslashes(std::string_view value) {
    std::vector<std::string_view> quotes(ALL_QUOTES.begin(), ALL_QUOTES.end());
    LiteralResult r = str_literal_helper(value, quotes, false);
    out_ += r.quotes[0];
    out_ += r.text;
    out_ += r.quotes[0];
  }

  // ast._Unparser._write_fstring_inner
  void fstring_inner(const Node& node) {
    // A nested JoinedStr, such as a format spec, is flattened into the same text; Constant text
    // doubles its braces so they stay literal; other kinds write nothing.
    if (node.kind == Kind::JoinedStr) {
      for (const Node* v : node.get(F::values)) fstring_inner(*v);
    } else if (node.kind == Kind::Constant) {
      out_ += common::replace_all(common::replace_all(node.const_text, "{", "{{"), "}", "}}");
    } else if (node.kind == Kind::FormattedValue) {
      formatted_value(node);
    }
  }

  void formatted_value(const Node& node) {
    out_ += "{";
    // The separate renderer avoids backslashes; next(TEST) parenthesizes lambdas, conditional
    // expressions, tuples and walrus expressions in the field.
    Unparser inner(true);
    std::string expr = inner.run(*node.one(F::value), next(TEST));
    // A leading space keeps a dict or set display from forming "{{", which would read as an
    // escaped brace.
    if (!expr.empty() && expr[0] == '{') out_ += " ";
    out_ += expr;
    if (node.conversion != -1) {
      out_ += "!";
      // conversion holds the character code of 's', 'r' or 'a', written directly after "!".
      out_.push_back(static_cast<char>(node.conversion));
    }
    if (const Node* spec = node.one(F::format_spec)) {
      out_ += ":";
      fstring_inner(*spec);
    }
    out_ += "}";
  }

  void joined_str(const Node& node) {
    out_ += "f";
    if (avoid_backslashes_) {
      // Nested f-string inside a replacement field: quotes are picked once over the whole rendered
      // text, and write_reusing_quotes is used only when no kind is free.
      std::vector<FStringPart> parts;
      std::string whole;
      for (const Node* v : node.get(F::values)) {
        Unparser buffer(avoid_backslashes_);
        buffer.fstring_inner(*v);
        whole += buffer.out_;
        parts.push_back({std::move(buffer.out_), v->kind == Kind::Constant});
      }
      const std::vector<std::string_view> quotes(ALL_QUOTES.begin(), ALL_QUOTES.end());
      const LiteralResult r = str_literal_helper(whole, quotes, false);
      if (!r.escaped_quotes) {
        out_ += r.quotes[0];
        out_ += r.text;
        out_ += r.quotes[0];
      } else {
        write_reusing_quotes(parts);
      }
      return;
    }
    // Each value's result narrows the quote list handed to the next value, so quotes[0] at the end
    // suits every part; only constants have newlines and tabs escaped.
    std::vector<std::string_view> quotes(ALL_QUOTES.begin(), ALL_QUOTES.end());
    std::string value;
    for (const Node* v : node.get(F::values)) {
      Unparser buffer(avoid_backslashes_);
      buffer.fstring_inner(*v);
      LiteralResult r = str_literal_helper(buffer.out_, quotes, v->kind == Kind::Constant);
      value += r.text;
      // The quote views point into static storage, so they outlive r.
      quotes = r.quotes;
    }
    // quotes is never empty here: it starts as all four kinds, and each helper result holds at
    // least one, so an f-string with no values gives f''.
    out_ += quotes[0];
    out_ += value;
    out_ += quotes[0];
  }

  // The rendered text of one value of an f-string.
  struct FStringPart {
    // Rendered text of the value, braces already doubled for constants.
    std::string text;
    // True for literal text; only those parts narrow the quote list through str_literal_helper.
    bool constant;
  };

  // An f-string nested in one that holds every kind of quote (Python 3.11 has no such text, and
  // its form would escape the inner text again at every level, doubling it): written as Python
  // 3.12's ast.unparse writes every f-string, its replacement fields as they are (they may use
  // the string's own quotes), only its literal text choosing the quotes.
  void write_reusing_quotes(const std::vector<FStringPart>& parts) {
    // Replacement-field text is appended unchanged; if it contains a newline, only triple quotes
    // remain, with MULTI_QUOTES restored when the list empties.
    std::vector<std::string_view> quotes(ALL_QUOTES.begin(), ALL_QUOTES.end());
    std::string value;
    for (const FStringPart& part : parts) {
      if (part.constant) {
        LiteralResult r = str_literal_helper(part.text, quotes, true);
        value += r.text;
        quotes = r.quotes;
        continue;
      }
      if (part.text.find('\n') != std::string::npos) {
        std::erase_if(quotes, [](std::string_view q) { return q.size() != 3; });
        if (quotes.empty()) quotes = MULTI_QUOTES;
      }
      value += part.text;
    }
    out_ += quotes[0];
    out_ += value;
    out_ += quotes[0];
  }

  // Defaults align to the end of positional-only plus regular parameters. Example: posonly [a],
  // args [b, c], defaults [1] gives missing 2 and writes "a, /, b, c=1".
  void arguments(const Node& node) {
    bool first = true;
    auto comma = [&] {
      if (!first) out_ += ", ";
      first = false;
    };
    const auto& posonly = node.get(F::posonlyargs);
    NodeList all(posonly.begin(), posonly.end());
    for (Node* a : node.get(F::args)) all.push_back(a);
    const auto& defaults = node.get(F::defaults);
    // With more defaults than parameters, missing stays 0 instead of wrapping around.
    const std::size_t missing = all.size() >= defaults.size() ? all.size() - defaults.size() : 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      comma();
      arg(*all[i]);
      if (i >= missing) {
        out_ += "=";
        visit(*defaults[i - missing], TEST);
      }
      // With no positional-only parameters i + 1 never equals 0, so no slash is written.
      if (i + 1 == posonly.size()) out_ += ", /";
    }
    const Node* vararg = node.one(F::vararg);
    const auto& kwonly = node.get(F::kwonlyargs);
    // A bare "*" marks keyword-only parameters when there is no *args.
    if (vararg || !kwonly.empty()) {
      comma();
      out_ += "*";
      if (vararg) arg(*vararg);
    }
    const auto& kw_defaults = node.get(F::kw_defaults);
    for (std::size_t i = 0; i < kwonly.size(); ++i) {
      // A comma is always needed because the "*" above precedes every keyword-only parameter.
      out_ += ", ";
      arg(*kwonly[i]);
      // A null entry, or one past the end of kw_defaults, means the parameter has no default.
      if (i < kw_defaults.size() && kw_defaults[i]) {
        out_ += "=";
        visit(*kw_defaults[i], TEST);
      }
    }
    if (const Node* kwarg = node.one(F::kwarg)) {
      comma();
      out_ += "**";
      arg(*kwarg);
    }
  }

  void arg(const Node& node) {
    out_ += node.name;
    if (const Node* annotation = node.one(F::annotation)) {
      out_ += ": ";
      visit(*annotation, TEST);
    }
  }

  // --- Operators and other expressions with a precedence ----------------------------------

  void named_expr(const Node& node, int precedence) {
    // Target and value are both visited at ATOM, so a compound value such as a + 1 is written in
    // parentheses.
    bool parens = precedence > NAMED_EXPR;
    open_if(parens, "(");
    visit(*node.one(F::target), ATOM);
    out_ += " := ";
    visit(*node.one(F::value), ATOM);
    open_if(parens, ")");
  }

  void await_or_yield(const Node& node, int precedence) {
    int own = node.kind == Kind::Await ? AWAIT : YIELD;
    bool parens = precedence > own;
    open_if(parens, "(");
    // A bare yield without a value writes only the keyword.
    out_ += node.kind == Kind::Await ? "await" : node.kind == Kind::Yield ? "yield" : "yield from";
    if (const Node* value = node.one(F::value)) {
      out_ += " ";
      visit(*value, ATOM);
    }
    open_if(parens, ")");
  }

  void if_exp(const Node& node, int precedence) {
    bool parens = precedence > TEST;
    open_if(parens, "(");
    // Body and test at next(TEST) parenthesize nested conditionals there, while orelse at TEST
    // allows a chain like a if b else c if d else e.
    visit(*node.one(F::body), next(TEST));
    out_ += " if ";
    visit(*node.one(F::test), next(TEST));
    out_ += " else ";
    visit(*node.one(F::orelse), TEST);
    open_if(parens, ")");
  }

  void unary_op(const Node& node, int precedence) {
    // Operand at the operator's own level: a nested unary minus stays unparenthesized ("--x"),
    // while a BinOp operand gets parentheses.
    int own = node.op == Op::Not ? NOT : FACTOR;
    bool parens = precedence > own;
    open_if(parens, "(");
    switch (node.op) {
      case Op::Not: out_ += "not "; break;
      case Op::Invert: out_ += "~"; break;
      case Op::UAdd: out_ += "+"; break;
      default: out_ += "-"; break;
    }
    visit(*node.one(F::operand), own);
    open_if(parens, ")");
  }

  void bin_op(const Node& node, int precedence) {
    int own = binop_precedence(node.op);
    bool parens = precedence > own;
    open_if(parens, "(");
    // Pow is right-associative: its left child sits one level tighter, keeping (a ** b) ** c
    // parenthesized, while for other operators the right child does, keeping a - (b - c).
    bool right_assoc = node.op == Op::Pow;
    visit(*node.one(F::left), right_assoc ? next(own) : own);
    out_ += " ";
    out_ += binop_text(node.op);
    out_ += " ";
    visit(*node.one(F::right), right_assoc ? own : next(own));
    open_if(parens, ")");
  }

  void compare(const Node& node, int precedence) {
    bool parens = precedence > CMP;
    open_if(parens, "(");
    // Operands at next(CMP), so a Compare nested as an operand is parenthesized rather than read
    // as one chain.
    visit(*node.one(F::left), next(CMP));
    const auto& comparators = node.get(F::comparators);
    // Stops at the shorter of comparators and ops.
    for (std::size_t i = 0; i < comparators.size() && i < node.ops.size(); ++i) {
      out_ += " ";
      out_ += cmpop_text(node.ops[i]);
      out_ += " ";
      visit(*comparators[i], next(CMP));
    }
    open_if(parens, ")");
  }

  void bool_op(const Node& node, int precedence) {
    int own = node.op == Op::And ? AND : OR;
    bool parens = precedence > own;
    open_if(parens, "(");
    // Each value is visited one level tighter than the previous. For "or" (5) values get 6, 7,
    // ...; a second value that is an "and" (6) is parenthesized since 7 > 6.
    int level = own;
    bool first = true;
    for (const Node* v : node.get(F::values)) {
      if (!first) out_ += node.op == Op::And ? " and " : " or ";
      first = false;
      level = next(level);
      visit(*v, level);
    }
    open_if(parens, ")");
  }

  void lambda(const Node& node, int precedence) {
    bool parens = precedence > TEST;
    open_if(parens, "(");
    out_ += "lambda";
    // Parameters are rendered separately so the space after "lambda" appears only when there are
    // any: "lambda: 0" versus "lambda x: 0".
    Unparser buffer;
    buffer.arguments(*node.one(F::args));
    if (!buffer.out_.empty()) out_ += " " + buffer.out_;
    out_ += ": ";
    visit(*node.one(F::body), TEST);
    open_if(parens, ")");
  }

  // --- Containers ---------------------------------------------------------------------------

  void list_display(const Node& node) {
    out_ += "[";
    list(node.get(F::elts));
    out_ += "]";
  }

  void tuple(const Node& node, int precedence) {
    const auto& elts = node.get(F::elts);
    // An empty tuple is always "()", whatever the context.
    bool parens = elts.empty() || precedence > TUPLE;
    open_if(parens, "(");
    items_view(elts);
    open_if(parens, ")");
  }

  void set_display(const Node& node) {
    // "{}" would read as an empty dict, so an empty set uses a starred empty tuple.
    if (node.get(F::elts).empty()) {
      out_ += "{*()}";
      return;
    }
    out_ += "{";
    list(node.get(F::elts));
    out_ += "}";
  }

  void dict_display(const Node& node) {
    out_ += "{";
    const auto& keys = node.get(F::keys);
    const auto& values = node.get(F::values);
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) out_ += ", ";
      // A null key, or a missing one past the end of keys, means "**" unpacking; its value at EXPR
      // parenthesizes boolean or comparison expressions.
      const Node* key = i < keys.size() ? keys[i] : nullptr;
      if (!key) {
        out_ += "**";
        visit(*values[i], EXPR);
      } else {
        visit(*key, TEST);
        out_ += ": ";
        visit(*values[i], TEST);
      }
    }
    out_ += "}";
  }

  // --- Comprehensions -----------------------------------------------------------------------

  // ListComp, SetComp and GeneratorExp, between their brackets.
  void element_comprehension(const Node& node, const char* open, const char* close) {
    out_ += open;
    visit(*node.one(F::elt), TEST);
    comprehensions(node);
    out_ += close;
  }

  void dict_comprehension(const Node& node) {
    out_ += "{";
    visit(*node.one(F::key), TEST);
    out_ += ": ";
    visit(*node.one(F::value), TEST);
    comprehensions(node);
    out_ += "}";
  }

  void comprehensions(const Node& node) {
    // Each comprehension writes its own leading space, so generators follow the element directly.
    for (const Node* gen : node.get(F::generators)) visit(*gen, TEST);
  }

  void comprehension(const Node& node) {
    out_ += node.is_async ? " async for " : " for ";
    // Target at TUPLE lets "for a, b in" go unparenthesized; iter and conditions at next(TEST)
    // parenthesize conditional expressions and lambdas.
    visit(*node.one(F::target), TUPLE);
    out_ += " in ";
    visit(*node.one(F::iter), next(TEST));
    for (const Node* cond : node.get(F::ifs)) {
      out_ += " if ";
      visit(*cond, next(TEST));
    }
  }

  // --- Attributes, calls, subscripts and slices ---------------------------------------------

  void attribute(const Node& node) {
    const Node* value = node.one(F::value);
    // At ATOM any operator expression before the dot is parenthesized.
    visit(*value, ATOM);
    // "1 .real": a dot right after an integer would read as a decimal point.
    if (value->kind == Kind::Constant &&
        (value->const_kind == ConstKind::Int || value->const_kind == ConstKind::True ||
         value->const_kind == ConstKind::False)) {
      out_ += " ";
    }
    out_ += ".";
    out_ += node.name;
  }

  void call(const Node& node) {
    visit(*node.one(F::func), ATOM);
    out_ += "(";
    bool comma = false;
    // Positional arguments then keywords share one comma list; keyword nodes render through
    // keyword().
    for (F f : {F::args, F::keywords}) {
      for (const Node* e : node.get(f)) {
        if (comma) out_ += ", ";
        comma = true;
        visit(*e, TEST);
      }
    }
    out_ += ")";
  }

  void keyword(const Node& node) {
    // has_name false marks "**" mapping unpacking rather than a named argument.
    if (!node.has_name) {
      out_ += "**";
    } else {
      out_ += node.name;
      out_ += "=";
    }
    visit(*node.one(F::value), TEST);
  }

  void subscript(const Node& node) {
    visit(*node.one(F::value), ATOM);
    out_ += "[";
    const Node* slice = node.one(F::slice);
    // A non-empty tuple index is written without parentheses (x[a, b], or x[a,] for one); an empty
    // tuple goes through visit as "()".
    if (slice->kind == Kind::Tuple && !slice->get(F::elts).empty()) {
      items_view(slice->get(F::elts));
    } else {
      visit(*slice, TEST);
    }
    out_ += "]";
  }

  void starred(const Node& node) {
    out_ += "*";
    // Value at EXPR, so *(a or b) keeps its parentheses.
    visit(*node.one(F::value), EXPR);
  }

  void slice(const Node& node) {
    if (const Node* lower = node.one(F::lower)) visit(*lower, TEST);
    out_ += ":";
    if (const Node* upper = node.one(F::upper)) visit(*upper, TEST);
    // The second colon appears only with a step: a slice with only a step gives "::2".
    if (const Node* step = node.one(F::step)) {
      out_ += ":";
      visit(*step, TEST);
    }
  }

  // --- Parts of statements ------------------------------------------------------------------

  void alias(const Node& node) {
    out_ += node.name;
    // An empty asname is treated as absent.
    if (!node.asname.empty()) out_ += " as " + node.asname;
  }

  void withitem(const Node& node) {
    visit(*node.one(F::context_expr), TEST);
    if (const Node* vars = node.one(F::optional_vars)) {
      out_ += " as ";
      visit(*vars, TEST);
    }
  }

  // One writer per kind of node, as ast._Unparser has.
  void visit(const Node& node, int precedence) {
    switch (node.kind) {
      case Kind::Name: out_ += node.name; break;
      case Kind::Constant:
        // u_prefix adds the source's u before a string literal.
        if (node.u_prefix) out_ += "u";
        write_constant(node);
        break;
      case Kind::JoinedStr: joined_str(node); break;
      case Kind::FormattedValue: formatted_value(node); break;
      case Kind::NamedExpr: named_expr(node, precedence); break;
      case Kind::Await:
      case Kind::Yield:
      case Kind::YieldFrom: await_or_yield(node, precedence); break;
      case Kind::IfExp: if_exp(node, precedence); break;
      case Kind::UnaryOp: unary_op(node, precedence); break;
      case Kind::BinOp: bin_op(node, precedence); break;
      case Kind::Compare: compare(node, precedence); break;
      case Kind::BoolOp: bool_op(node, precedence); break;
      case Kind::Lambda: lambda(node, precedence); break;
      case Kind::List: list_display(node); break;
      case Kind::Tuple: tuple(node, precedence); break;
      case Kind::Set: set_display(node); break;
      case Kind::Dict: dict_display(node); break;
      case Kind::ListComp: element_comprehension(node, "[", "]"); break;
      case Kind::GeneratorExp: element_comprehension(node, "(", ")"); break;
      case Kind::SetComp: element_comprehension(node, "{", "}"); break;
      case Kind::DictComp: dict_comprehension(node); break;
      case Kind::comprehension: comprehension(node); break;
      case Kind::Attribute: attribute(node); break;
      case Kind::Call: call(node); break;
      case Kind::keyword: keyword(node); break;
      case Kind::Subscript: subscript(node); break;
      case Kind::Starred: starred(node); break;
      case Kind::Slice: slice(node); break;
      case Kind::arguments: arguments(node); break;
      case Kind::arg: arg(node); break;
      case Kind::alias: alias(node); break;
      case Kind::withitem: withitem(node); break;
      case Kind::FunctionDef:
      case Kind::AsyncFunctionDef:
      case Kind::ClassDef: {
        // head clears its own output, so a separate Unparser keeps the text already in out_.
        Unparser buffer;
        out_ += buffer.head(node);
        break;
      }
      default:
        // Unlisted kinds append nothing, leaving out_ unchanged.
        break;  // statements and patterns are not rendered
    }
  }
};

}  // namespace

std::string unparse(const Node& node) {
  Unparser unparser;
  // Renders at TEST precedence, so a top-level tuple comes out parenthesized.
  return unparser.run(node);
}

std::string unparse_definition_head(const Node& definition) {
  Unparser unparser;
  // Only decorators and the header through ":" are produced; the body is never rendered.
  return unparser.head(definition);
}

}  // namespace nurvex::pysource
