#pragma once
// A wildcard pattern of git's ignore files, matched against a path as git matches it: "*", "?"
// and "[...]" never match "/"; "**" right after a "/" (or at the start) and right before one (or
// at the end) matches across folders, "**/" also no folder at all; a backslash makes the next
// character literal. A match takes time proportional to the pattern's length times the path's,
// whatever the pattern: the pattern runs as a set of states, never by trying alternatives one by
// one, so "**/**/**/x" over a deep path costs no more than "x/**".
#include <bitset>
#include <cstddef>
#include <string_view>
#include <vector>

namespace nurvex::host {

class GitWildcard {
 public:
  // With `ignore_case`, ASCII letters match in either case (core.ignorecase).
  GitWildcard(std::string_view pattern, bool ignore_case);

  bool matches(std::string_view text) const;

 private:
  enum class Kind {
    Byte,         // one given byte
    OneInName,    // "?": one byte but "/"
    Set,          // "[...]": one byte of the set, never "/"
    AnyInName,    // "*": any run of bytes without "/"
    AnyText,      // "**": any run of bytes
    SkipFolders,  // "**/" may match no folder: also go on at `target`, after its "/"
    Nothing,      // a bracket or escape left open: matches nothing, as in git
  };
  struct Step {
    Kind kind;
    unsigned char byte = 0;
    std::bitset<256> set{};
    bool negated = false;
    std::size_t target = 0;
  };

  void add_set(std::string_view pattern, std::size_t& i);
  bool byte_matches(const Step& step, unsigned char byte) const;
  // Adds the states reachable without reading a byte (every such move goes forward).
  void close(std::vector<char>& states) const;

  std::vector<Step> steps_;
  bool ignore_case_;
};

}  // namespace nurvex::host
