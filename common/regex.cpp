#include "common/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <utility>

#include "common/errors.hpp"
#include "common/text.hpp"

namespace nurvex::common {

namespace {

std::string hex_escape(char32_t cp) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\x{%x}", static_cast<unsigned>(cp));
  return buffer;
}

// Everything that is not Python whitespace, as the body of a class, to write "\S" inside a
// class. Derived from is_py_space so the set is written down only once.
const std::string& non_space_class() {
  static const std::string body = [] {
    std::string out;
    char32_t cp = 0;
    while (cp <= 0x10FFFF) {
      while (cp <= 0x10FFFF && is_py_space(cp)) ++cp;
      if (cp > 0x10FFFF) break;
      const char32_t first = cp;
      while (cp <= 0x10FFFF && !is_py_space(cp)) ++cp;
      out += hex_escape(first) + "-" + hex_escape(cp - 1);
    }
    return out;
  }();
  return body;
}

// Rewrites a Python pattern for PCRE2: \s and \S become Python's whitespace set, \Z (end of
// text only, in Python) becomes PCRE2's \z. Escaped characters are copied as pairs, so "\\s"
// stays a backslash and an "s".
std::string translate(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 64);
  bool in_class = false;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char escaped = pattern[i + 1];
      if (escaped == 's') {
        out += in_class ? std::string(PY_SPACE_CLASS) : "[" + std::string(PY_SPACE_CLASS) + "]";
      } else if (escaped == 'S') {
        out += in_class ? non_space_class() : "[^" + std::string(PY_SPACE_CLASS) + "]";
      } else if (escaped == 'Z' && !in_class) {
        out += "\\z";
      } else {
        out.append(pattern.substr(i, 2));
      }
      i += 2;
      continue;
    }
    out.push_back(c);
    ++i;
    if (!in_class && c == '[') {
      in_class = true;
      // A "]" right after "[" or "[^" is a literal member, not the end of the class.
      if (i < pattern.size() && pattern[i] == '^') out.push_back(pattern[i++]);
      if (i < pattern.size() && pattern[i] == ']') out.push_back(pattern[i++]);
    } else if (in_class && c == ']') {
      in_class = false;
    }
  }
  return out;
}

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "unknown error";
  return reinterpret_cast<const char*>(buffer);
}

// A JIT stack larger than the default 32 KiB, one per thread, so long subjects run on the JIT
// (backtracking over a 1 MB subject needs tens of MB). Pages are only committed when touched.
struct ThreadMatchContext {
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* stack = nullptr;
  ThreadMatchContext() {
    context = pcre2_match_context_create(nullptr);
    stack = pcre2_jit_stack_create(32 * 1024, 64 * 1024 * 1024, nullptr);
    if (context && stack) pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~ThreadMatchContext() {
    pcre2_jit_stack_free(stack);
    pcre2_match_context_free(context);
  }
  ThreadMatchContext(const ThreadMatchContext&) = delete;
  ThreadMatchContext& operator=(const ThreadMatchContext&) = delete;
};

pcre2_match_context* thread_match_context() {
  thread_local ThreadMatchContext holder;
  return holder.context;
}

struct MatchData {
  pcre2_match_data* data;
  explicit MatchData(const pcre2_code* code)
      : data(pcre2_match_data_create_from_pattern(code, nullptr)) {
    if (!data) throw std::bad_alloc();
  }
  ~MatchData() { pcre2_match_data_free(data); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
};

void require_utf8(std::string_view subject) {
  if (!is_valid_utf8(subject)) throw InvalidInputError("regular expression subject is not UTF-8");
}

// One compiled form of the pattern, JIT-compiled when the platform allows.
pcre2_code* compile(const std::string& translated, std::string_view pattern, uint32_t options) {
  // Line ends are "\n" alone, as in Python, whatever the library was built with.
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (!context) throw std::bad_alloc();
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()),
                                   translated.size(), options, &error, &error_offset, context);
  pcre2_compile_context_free(context);
  if (!code) {
    throw InvalidInputError("invalid regular expression \"" + std::string(pattern) +
                            "\": " + error_text(error));
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // the interpreter serves when JIT is absent
  return code;
}

}  // namespace

struct Regex::Impl {
  // The JIT ignores anchoring asked for at match time, so match and fullmatch get their own
  // forms compiled anchored; all three are read-only once built and shared between threads.
  pcre2_code* code = nullptr;
  pcre2_code* anchored = nullptr;
  pcre2_code* full = nullptr;
  std::size_t groups = 0;

  ~Impl() {
    pcre2_code_free(code);
    pcre2_code_free(anchored);
    pcre2_code_free(full);
  }

  // One match attempt from `offset`; false when there is none. The subject is known to be UTF-8.
  static bool run(const pcre2_code* code, std::string_view subject, std::size_t offset,
                  uint32_t options, MatchData& md) {
    options |= PCRE2_NO_UTF_CHECK;
    const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
    int rc = pcre2_match(code, text, subject.size(), offset, options, md.data, thread_match_context());
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      // The interpreter keeps its backtracking state on the heap.
      rc = pcre2_match(code, text, subject.size(), offset, options | PCRE2_NO_JIT, md.data, nullptr);
    }
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) throw Error("regular expression match failed: " + error_text(rc));
    return true;
  }

  Match extract(std::string_view subject, const MatchData& md) const {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(md.data);
    const uint32_t pairs = pcre2_get_ovector_count(md.data);
    Match m;
    m.groups.resize(groups + 1);
    for (std::size_t g = 0; g <= groups && g < pairs; ++g) {
      const PCRE2_SIZE first = ovector[2 * g];
      const PCRE2_SIZE last = ovector[2 * g + 1];
      if (first != PCRE2_UNSET) m.groups[g] = std::string(subject.substr(first, last - first));
    }
    m.begin = ovector[0];
    m.end = ovector[1];
    return m;
  }

  std::optional<Match> single(const pcre2_code* form, std::string_view subject) const {
    require_utf8(subject);
    MatchData md(form);
    if (!run(form, subject, 0, 0, md)) return std::nullopt;
    return extract(subject, md);
  }

  // Python's scan order: after an empty match the next one may not be empty at the same place,
  // but a non-empty match there, or any match further on, is fine.
  template <typename Visit>
  void each(std::string_view subject, Visit&& visit) const {
    require_utf8(subject);
    MatchData md(code);
    std::size_t offset = 0;
    uint32_t options = 0;
    while (offset <= subject.size() && run(code, subject, offset, options, md)) {
      const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(md.data);
      visit(md);
      const bool empty = ovector[0] == ovector[1];
      offset = ovector[1];
      options = empty ? PCRE2_NOTEMPTY_ATSTART : 0;
    }
  }
};

std::string Regex::Match::group(std::size_t i) const {
  const auto& g = groups.at(i);
  return g ? *g : std::string();
}

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()) {
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_CIRCUMFLEX;
  if (flags & IgnoreCase) options |= PCRE2_CASELESS;
  if (flags & Multiline) options |= PCRE2_MULTILINE;
  if (flags & DotAll) options |= PCRE2_DOTALL;

  if (!is_valid_utf8(pattern)) throw InvalidInputError("regular expression is not UTF-8");
  const std::string translated = translate(pattern);
  impl_->code = compile(translated, pattern, options);
  impl_->anchored = compile(translated, pattern, options | PCRE2_ANCHORED);
  impl_->full = compile(translated, pattern, options | PCRE2_ANCHORED | PCRE2_ENDANCHORED);
  uint32_t captures = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &captures);
  impl_->groups = captures;
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::size_t Regex::group_count() const { return impl_->groups; }

std::optional<Regex::Match> Regex::search(std::string_view subject) const {
  return impl_->single(impl_->code, subject);
}

std::optional<Regex::Match> Regex::match(std::string_view subject) const {
  return impl_->single(impl_->anchored, subject);
}

std::optional<Regex::Match> Regex::fullmatch(std::string_view subject) const {
  return impl_->single(impl_->full, subject);
}

std::vector<Regex::Match> Regex::find_iter(std::string_view subject) const {
  std::vector<Match> matches;
  impl_->each(subject, [&](const MatchData& md) { matches.push_back(impl_->extract(subject, md)); });
  return matches;
}

std::vector<std::string> Regex::find_all(std::string_view subject) const {
  if (impl_->groups > 1) throw InvalidInputError("find_all needs a pattern with at most one group");
  const std::size_t wanted = impl_->groups;
  std::vector<std::string> found;
  impl_->each(subject, [&](const MatchData& md) {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(md.data);
    const PCRE2_SIZE first = ovector[2 * wanted];
    const PCRE2_SIZE last = ovector[2 * wanted + 1];
    found.emplace_back(first == PCRE2_UNSET ? std::string_view() : subject.substr(first, last - first));
  });
  return found;
}

std::vector<std::vector<std::string>> Regex::find_all_groups(std::string_view subject) const {
  std::vector<std::vector<std::string>> found;
  impl_->each(subject, [&](const MatchData& md) {
    const Match m = impl_->extract(subject, md);
    std::vector<std::string> row;
    if (impl_->groups == 0) {
      row.push_back(m.group(0));
    } else {
      for (std::size_t g = 1; g <= impl_->groups; ++g) row.push_back(m.group(g));
    }
    found.push_back(std::move(row));
  });
  return found;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  std::string out;
  std::size_t copied = 0;
  impl_->each(subject, [&](const MatchData& md) {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(md.data);
    out.append(subject.substr(copied, ovector[0] - copied));
    out.append(replacement);
    copied = ovector[1];
  });
  out.append(subject.substr(copied));
  return out;
}

std::vector<std::string> Regex::split(std::string_view subject) const {
  std::vector<std::string> parts;
  std::size_t copied = 0;
  impl_->each(subject, [&](const MatchData& md) {
    const Match m = impl_->extract(subject, md);
    parts.emplace_back(subject.substr(copied, m.begin - copied));
    for (std::size_t g = 1; g <= impl_->groups; ++g) parts.push_back(m.group(g));
    copied = m.end;
  });
  parts.emplace_back(subject.substr(copied));
  return parts;
}

}  // namespace nurvex::common
