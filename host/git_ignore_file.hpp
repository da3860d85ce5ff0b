#pragma once
// One ignore file of git (a .gitignore, .git/info/exclude or core.excludesFile) read as git reads
// it: a line per pattern; blank lines and lines starting with "#" say nothing; trailing blanks
// drop unless escaped; "!" re-includes; a trailing "/" matches folders only; a pattern without
// any other "/" matches a name at any depth, one with a "/" the path from the file's folder. Of
// the patterns that match a path, the last decides.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/git_wildcard.hpp"

namespace nurvex::host {

class GitIgnoreFile {
 public:
  // `base`: the folder the file's paths are relative to, itself relative to the work tree ("" for
  // its top, else without a trailing "/").
  GitIgnoreFile(std::string_view text, std::string base, bool ignore_case);

  bool empty() const { return patterns_.empty(); }

  // For a path relative to the work tree, whose last part is `name`: true when the last pattern
  // matching it ignores it, false when that pattern re-includes it, nothing when none matches.
  std::optional<bool> verdict(std::string_view path, std::string_view name, bool is_folder) const;

 private:
  struct Pattern {
    bool negated = false;
    bool folders_only = false;
    bool name_only = false;  // no "/" in it: matched against the last part of a path
    std::string literal;     // the part before the first wildcard
    bool all_literal = false;
    // "*" and then only literal text (as in "*.log"): matched by its end, without the wildcard.
    std::optional<std::string> star_then;
    std::optional<GitWildcard> rest;  // the part from the first wildcard on
  };

  void add(std::string_view line);
  bool matches(const Pattern& pattern, std::string_view path, std::string_view name) const;
  bool same(std::string_view a, std::string_view b) const;

  std::string base_;
  bool ignore_case_;
  std::vector<Pattern> patterns_;
};

}  // namespace nurvex::host
