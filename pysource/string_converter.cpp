// Conversion of string literals: prefixes, escapes, implicit concatenation and f-strings.
#include "pysource/module_converter.hpp"

#include <utility>

#include "common/errors.hpp"
#include "pysource/literals.hpp"

namespace nurvex::pysource {

// Each prefix letter is compared without case, since c | 0x20 maps "R" to "r". Each letter may
// appear at most once, "u" admits no other letter, and "b" with "f" fails. So "Rb" passes while
// "ub" and "bf" fail. Rawness is not stored in the result; string() reads it from the prefix
// again.
ModuleConverter::StringPart ModuleConverter::prefix_of(TSNode start_token, std::string_view prefix) const {
  StringPart part;
  bool raw = false;
  for (char c : prefix) {
    switch (c | 0x20) {
      case 'r': if (raw) fail("invalid string prefix", start_token); raw = true; break;
      case 'b': if (part.is_bytes) fail("invalid string prefix", start_token); part.is_bytes = true; break;
      case 'u': if (part.is_u) fail("invalid string prefix", start_token); part.is_u = true; break;
      case 'f': if (part.is_f) fail("invalid string prefix", start_token); part.is_f = true; break;
      default: fail("invalid string prefix", start_token);
    }
  }
  if (part.is_u && (raw || part.is_bytes || part.is_f)) fail("invalid string prefix", start_token);
  if (part.is_bytes && part.is_f) fail("invalid string prefix", start_token);
  return part;
}

// An empty pending text adds nothing, so adjacent fields get no empty constant between them.
// pending is cleared after the move so that it is known to be empty when reused.
void ModuleConverter::flush_literal(NodeList& values, std::string& pending, TSNode at) {
  if (pending.empty()) return;
  Node* c = make(Kind::Constant, at);
  c->const_kind = ConstKind::Str;
  c->const_text = std::move(pending);
  pending.clear();
  values.push_back(c);
}

std::string ModuleConverter::decode_piece(std::string_view raw_text, bool raw, bool bytes, bool fstring,
                                          TSNode at) const {
  if (single_quoted_) {
    // A line break inside a one-quote literal must follow a backslash.
    for (std::size_t i = raw_text.find('\n'); i != std::string_view::npos; i = raw_text.find('\n', i + 1)) {
      // Counting the backslashes just before the line break tells them apart: an odd count means
      // the last one escapes the break, while an even count such as "\\" before it means the break
      // is bare.
      std::size_t backslashes = 0;
      while (backslashes < i && raw_text[i - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) fail("unterminated string literal", at);
    }
  }
  std::string piece;
  if (fstring) {
    piece.reserve(raw_text.size());
    for (std::size_t i = 0; i < raw_text.size(); ++i) {
      char c = raw_text[i];
      // In a non-raw f-string "\N{...}" is an escape, its braces are not doubled.
      if (!raw && c == '\\' && i + 2 < raw_text.size() && raw_text[i + 1] == 'N' && raw_text[i + 2] == '{') {
        std::size_t close = raw_text.find('}', i);
        // Without a closing brace the rest of the piece is copied unchanged.
        if (close == std::string_view::npos) close = raw_text.size() - 1;
        piece.append(raw_text.substr(i, close - i + 1));
        i = close;
        continue;
      }
      // In "{{" or "}}" the first brace is skipped and the second is kept, so each pair yields one
      // brace.
      if ((c == '{' || c == '}') && i + 1 < raw_text.size() && raw_text[i + 1] == c) ++i;
      piece.push_back(c);
    }
    // raw_text now views piece, which outlives the decode call below. A SyntaxError from decoding
    // is raised again at the node's position.
    raw_text = piece;
  }
  try {
    return decode_string_body(raw_text, raw, bytes);
  } catch (const SyntaxError& e) {
    fail(e.what(), at);
  }
}

// Decodes the literal text between fields into pending and converts each interpolation or format
// expression in order. The cursor moves past each field, and the text after the last field up to
// end is decoded last. begin and end exclude the quote tokens.
void ModuleConverter::fstring_pieces(TSNode owner, std::uint32_t begin, std::uint32_t end, bool raw,
                                     NodeList& values, std::string& pending, TSNode at) {
  std::uint32_t cursor = begin;
  for (const Kid& k : named_kids(owner)) {
    if (k.s != S::Interpolation && k.s != S::FormatExpression) continue;
    std::uint32_t start = ts_node_start_byte(k.node);
    if (start > cursor) {
      pending.append(decode_piece(src_.substr(cursor, start - cursor), raw, false, true, at));
    }
    interpolation(k.node, raw, values, pending);
    cursor = ts_node_end_byte(k.node);
  }
  if (end > cursor) pending.append(decode_piece(src_.substr(cursor, end - cursor), raw, false, true, at));
}

void ModuleConverter::interpolation(TSNode node, bool raw, NodeList& values, std::string& pending) {
  DepthGuard guard(*this, node);
  Nesting fields(field_nesting_, MAX_FIELD_NESTING, "f-string: expressions nested too deeply",
                 node);
  Node* fv = make(Kind::FormattedValue, node);
  Node* value = nullptr;
  Node* spec = nullptr;
  bool debug = false;
  bool debug_open = false;
  // The expression's text starts just after "{"; it is used only by the "=" debug form.
  std::uint32_t expr_start = ts_node_start_byte(node) + 1;
  std::uint32_t debug_end = expr_start;
  for (const Kid& k : kids(node)) {
    // The text of "{x = }" runs up to the next token, blanks after "=" included.
    if (debug_open) {
      debug_end = ts_node_start_byte(k.node);
      debug_open = false;
    }
    if (!k.named) {
      // An "=" counts as the debug marker only once the value has been read. The text for "{x = }"
      // then runs to the start of the next token, giving "x = ".
      if (text(k.node) == "=" && value) debug = debug_open = true;
      continue;
    }
    if (k.s == S::TypeConversion) {
      std::string_view t = text(k.node);
      // The conversion token is "!" plus one letter, so "!r" gives 'r'. Any other length gives 0
      // and fails.
      char conv = t.size() == 2 ? t[1] : 0;
      if (conv != 's' && conv != 'r' && conv != 'a') fail("f-string: invalid conversion character", k.node);
      fv->conversion = conv;
    } else if (k.s == S::FormatSpecifier) {
      spec = make(Kind::JoinedStr, k.node);
      NodeList spec_values;
      std::string spec_pending;
      std::uint32_t begin = ts_node_start_byte(k.node);
      auto spec_kids = kids(k.node);
      // When the spec's first child is an unnamed token (its ":"), the spec text begins after it.
      if (!spec_kids.empty() && !spec_kids[0].named) begin = ts_node_end_byte(spec_kids[0].node);
      fstring_pieces(k.node, begin, ts_node_end_byte(k.node), raw, spec_values, spec_pending, k.node);
      flush_literal(spec_values, spec_pending, k.node);
      add(spec, F::values, std::move(spec_values));
    } else if (!value && k.s == S::NamedExpression) {
      // "{x:=10}" is x with the format spec "=10", not an assignment expression.
      auto parts = kids(k.node);
      if (parts.size() != 3 || parts[0].s != S::Identifier) fail("invalid syntax", k.node);
      value = expr(parts[0].node);
      // parts[1] is the ":=" token; one byte past its start skips the ":", and the end drops the
      // closing "}". So "{x:=10}" yields the value x with the literal spec "=10".
      std::uint32_t spec_start = ts_node_start_byte(parts[1].node) + 1;
      std::uint32_t spec_end = ts_node_end_byte(node) - 1;
      spec = make(Kind::JoinedStr, parts[1].node);
      Node* literal = make(Kind::Constant, parts[1].node);
      literal->const_kind = ConstKind::Str;
      literal->const_text =
          decode_piece(src_.substr(spec_start, spec_end - spec_start), raw, false, true, node);
      add(spec, F::values, NodeList{literal});
    } else if (!value) {
      value = expr(k.node);
    }
  }
  if (!value) fail("f-string: valid expression required before '}'", node);
  if (debug) {
    pending.append(src_.substr(expr_start, debug_end - expr_start));
    // With "=" and neither a conversion nor a spec, the conversion defaults to 'r'.
    if (fv->conversion == -1 && !spec) fv->conversion = 'r';
  }
  // Literal text gathered so far is flushed before the formatted value so the two keep their
  // order.
  flush_literal(values, pending, node);
  add_one(fv, F::value, value);
  add_one(fv, F::format_spec, spec);
  values.push_back(fv);
}

// Restore puts single_quoted_ back on every exit, including a fail that throws out of a nested
// f-string. Each part's start token, such as 'rb"', gives its prefix and quote count. All parts
// add to one shared value list and pending text. With no f-string part the result is a single Str
// or Bytes Constant, whose u_prefix comes from the first part; otherwise it is a JoinedStr.
Node* ModuleConverter::string(TSNode node) {
  struct Restore {
    bool& flag;
    bool saved;
    ~Restore() { flag = saved; }
  } restore{single_quoted_, single_quoted_};
  std::vector<TSNode> parts;
  if (kind_of(node) == S::ConcatenatedString) {
    for (const Kid& k : named_kids(node)) parts.push_back(k.node);
  } else {
    parts.push_back(node);
  }
  bool any_f = false;
  bool any_bytes = false;
  bool any_text = false;
  bool first_u = false;
  NodeList values;
  std::string pending;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    TSNode part = parts[i];
    auto ks = kids(part);
    if (ks.size() < 2 || ks.front().s != S::StringStart || ks.back().s != S::StringEnd)
      fail("invalid syntax", part);
    std::string_view start = text(ks.front().node);
    std::size_t quote_at = start.find_first_of("'\"");
    if (quote_at == std::string_view::npos) fail("invalid syntax", part);
    StringPart info = prefix_of(ks.front().node, start.substr(0, quote_at));
    bool raw = start.substr(0, quote_at).find_first_of("rR") != std::string_view::npos;
    // For 'f"""' the first quote is at 1 and the token has 4 bytes, so three quotes make the
    // string not single-quoted.
    single_quoted_ = start.size() - quote_at == 1;
    if (i == 0) first_u = info.is_u;
    (info.is_bytes ? any_bytes : any_text) = true;
    any_f = any_f || info.is_f;
    std::uint32_t begin = ts_node_end_byte(ks.front().node);
    // The end token may hold the backslashes before the closing quote of a raw string.
    std::uint32_t end = ts_node_end_byte(part) - static_cast<std::uint32_t>(start.size() - quote_at);
    if (info.is_f) {
      Nesting fstrings(fstring_nesting_, MAX_FSTRING_NESTING, "too many nested f-strings", part);
      // Field nesting restarts at zero inside each f-string and is restored afterwards, while
      // fstring_nesting_ counts the f-strings themselves.
      const int fields_around = std::exchange(field_nesting_, 0);  // counted per f-string
      fstring_pieces(part, begin, end, raw, values, pending, part);
      field_nesting_ = fields_around;
    } else {
      pending += decode_piece(src_.substr(begin, end - begin), raw, info.is_bytes, false, part);
    }
  }
  // Mixing is checked only after every part has been decoded, so b"a" "b" fails here.
  if (any_bytes && any_text) fail("cannot mix bytes and nonbytes literals", node);
  if (!any_f) {
    Node* c = make(Kind::Constant, node);
    c->const_kind = any_bytes ? ConstKind::Bytes : ConstKind::Str;
    c->const_text = std::move(pending);
    c->u_prefix = first_u;
    return c;
  }
  Node* joined = make(Kind::JoinedStr, node);
  flush_literal(values, pending, node);
  add(joined, F::values, std::move(values));
  return joined;
}

}  // namespace nurvex::pysource
