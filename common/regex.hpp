#pragma once
// Regular expressions with Python's re semantics on PCRE2 (UTF + UCP, JIT when available).
// Build each pattern once (a static or member), never per call.
//
// Pattern translation: "\s" and "\S" are rewritten to Python's whitespace set (text.hpp),
// inside and outside character classes, and "\Z" to PCRE2's "\z" (end of text only), so patterns
// can be written as in Python. \w, \d and \b already agree with Python under UCP; "$" matches at
// the end or before a final "\n"; with Multiline, "^" also matches after a final "\n"; only "\n"
// ends a line. Case-insensitive matching uses simple case folding, as Python does.
//
// Subjects must be valid UTF-8 (decode outside bytes with decode_utf8_lossy first); any other
// subject throws InvalidInputError. Offsets are byte offsets. A Regex is immutable once built
// and may be shared by threads.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nurvex::common {

class Regex {
 public:
  enum Flags : unsigned {
    None = 0,
    IgnoreCase = 1u << 0,  // re.IGNORECASE
    Multiline = 1u << 1,   // re.MULTILINE
    DotAll = 1u << 2,      // re.DOTALL
  };

  // Throws InvalidInputError when the pattern does not compile.
  explicit Regex(std::string_view pattern, unsigned flags = None);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  struct Match {
    // groups[0] is the whole match; a group that did not take part is std::nullopt.
    std::vector<std::optional<std::string>> groups;
    // Byte offsets of the whole match in the subject.
    std::size_t begin = 0;
    std::size_t end = 0;
    // group(i) or "" when it did not take part.
    std::string group(std::size_t i = 0) const;
  };

  std::size_t group_count() const;

  // re.search: the first match anywhere.
  std::optional<Match> search(std::string_view subject) const;
  // re.match: a match that starts at the beginning.
  std::optional<Match> match(std::string_view subject) const;
  // re.fullmatch.
  std::optional<Match> fullmatch(std::string_view subject) const;
  bool contains_match(std::string_view subject) const { return search(subject).has_value(); }

  // re.finditer: every non-overlapping match, empty matches included, as Python advances.
  std::vector<Match> find_iter(std::string_view subject) const;

  // re.findall for a pattern with no group (whole matches) or one group (that group, "" when it
  // did not take part). A pattern with more groups throws InvalidInputError: use find_all_groups.
  std::vector<std::string> find_all(std::string_view subject) const;
  // re.findall for several groups: each match's groups 1..n ("" when not taking part); for a
  // pattern without groups, the whole match as the only item.
  std::vector<std::vector<std::string>> find_all_groups(std::string_view subject) const;

  // re.sub with a literal replacement (no group references).
  std::string replace_all(std::string_view subject, std::string_view replacement) const;

  // re.split, the texts of the groups included; a group that did not take part gives "".
  std::vector<std::string> split(std::string_view subject) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nurvex::common
