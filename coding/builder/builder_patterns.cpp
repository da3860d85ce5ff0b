#include "coding/builder/builder_patterns.hpp"

#include <array>

#include "common/text.hpp"
#include "common/text_edits.hpp"

namespace nurvex::coding::builder::patterns {

using common::Regex;

const Regex& name_split() {
  static const Regex re(R"([a-z]+|(?<![A-Z])[A-Z]+(?=[A-Z][a-z]|$)|[A-Z][a-z]*)");
  return re;
}
const Regex& segment_split() {
  static const Regex re(R"([a-z]+|[A-Z][a-z]*)");
  return re;
}
const Regex& decorator_name() {
  static const Regex re(R"(@(\w+[\.\w]*))");
  return re;
}
const Regex& route_path() {
  static const Regex re(R"(@\w+\.route\s*\(\s*['\"]([^'\"]+)['\"])");
  return re;
}
const Regex& import_name() {
  static const Regex re(R"((?:from|import)\s+([\w.]+))");
  return re;
}
const Regex& call_pair() {
  static const Regex re(R"((?<!\w)(\w+)\.(\w+)\s*\()");
  return re;
}
namespace {

// "\w" of ASCII text, by byte.
constexpr std::array<bool, 256> ASCII_WORD = [] {
  std::array<bool, 256> word{};
  for (int c = 0; c < 256; ++c) {
    word[c] =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  return word;
}();

bool is_ascii_word(char c) { return ASCII_WORD[static_cast<unsigned char>(c)]; }

std::size_t word_end(std::string_view text, std::size_t i) {
  while (i < text.size() && is_ascii_word(text[i])) ++i;
  return i;
}

}  // namespace

std::vector<CallPair> call_pairs(std::string_view content) {
  std::vector<CallPair> found;
  if (!common::is_ascii(content)) {
    for (auto& groups : call_pair().find_all_groups(content)) {
      found.push_back({std::move(groups[0]), std::move(groups[1])});
    }
    return found;
  }
  // A match starts where a run of word characters starts; its first group is the whole run,
  // since only "." may follow it, and so is its second (only spaces and "(" may follow it).
  std::size_t i = 0;
  while (i < content.size()) {
    if (!is_ascii_word(content[i])) {
      ++i;
      continue;
    }
    const std::size_t dot = word_end(content, i);
    if (dot == content.size() || content[dot] != '.') {
      i = dot;
      continue;
    }
    const std::size_t method_end = word_end(content, dot + 1);
    std::size_t open = method_end;
    while (open < content.size() && common::is_py_space(static_cast<unsigned char>(content[open])))
      ++open;
    if (method_end > dot + 1 && open < content.size() && content[open] == '(') {
      found.push_back({std::string(content.substr(i, dot - i)),
                       std::string(content.substr(dot + 1, method_end - dot - 1))});
      i = open + 1;
    } else {
      i = dot + 1;  // the run after the dot may start a match of its own
    }
  }
  return found;
}

const Regex& capitalised_term() {
  static const Regex re(R"(\b([A-Z][a-z]+(?:[A-Z][a-z]+)*)\b)");
  return re;
}
const Regex& acronym() {
  static const Regex re(R"(\b(?:JWT|API|SQL|HTTP|REST|OAuth|TTL|Redis|CORS)\b)",
                        Regex::IgnoreCase);
  return re;
}
const Regex& table_name() {
  static const Regex re(R"(\.(?:query|insert|update|delete|select|from)\s*\(\s*['\"](\w+)['\"])");
  return re;
}
const Regex& methods_list() {
  static const Regex re(R"(methods\s*=\s*\[([^\]]+)\])");
  return re;
}
const Regex& exception_name() {
  static const Regex re(R"((?:raise|except)\s+(\w+))");
  return re;
}
const Regex& quoted_method() {
  static const Regex re(R"('(\w+)')");
  return re;
}
std::vector<std::string> decorator_uses(std::string_view content) {
  // The decorator without its argument list; no match of it can hold a ")".
  static const Regex name_part(R"(@\w+[\.\w]*)");
  std::vector<std::string> found;
  std::size_t resume = 0;  // where the scan of the whole pattern would go on
  std::size_t close = 0;   // the first ")" at or after the last place looked from
  bool close_known = false;
  for (const auto& match : name_part.find_iter(content)) {
    // A match inside an argument list already taken is not one of the whole pattern's.
    if (match.begin < resume) continue;
    std::size_t end = match.end;
    if (end < content.size() && content[end] == '(') {
      if (!close_known || (close != std::string_view::npos && close <= end)) {
        close = content.find(')', end + 1);
        close_known = true;
      }
      if (close != std::string_view::npos) end = close + 1;
    }
    found.emplace_back(content.substr(match.begin, end - match.begin));
    resume = end;
  }
  return found;
}
const Regex& hint_table_call() {
  static const Regex re(R"(\.(?:query|insert|update|delete)\s*\()");
  return re;
}
const Regex& hint_table_name() {
  static const Regex re(R"(\.(?:query|insert|update|delete)\s*\(\s*['\"](\w+)['\"])");
  return re;
}
const Regex& hint_security() {
  static const Regex re(R"(\b(bcrypt|jwt|token|hash|encrypt|password)\b)", Regex::IgnoreCase);
  return re;
}
const Regex& hint_caching() {
  static const Regex re(R"(\b(cache|ttl|memoize|lru)\b)", Regex::IgnoreCase);
  return re;
}
const Regex& hint_rate_limiting() {
  static const Regex re(R"(\b(rate|throttle|limit)\b)", Regex::IgnoreCase);
  return re;
}
const Regex& hint_email() {
  static const Regex re(R"(\b(email|send_email|smtp)\b)", Regex::IgnoreCase);
  return re;
}

}  // namespace nurvex::coding::builder::patterns
