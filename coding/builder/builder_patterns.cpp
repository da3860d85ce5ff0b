#include "coding/builder/builder_patterns.hpp"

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
