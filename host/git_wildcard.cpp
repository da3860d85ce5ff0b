/*
 * Compiles a git ignore pattern once into a list of steps, then matches a path by carrying a set
 * of live positions over those steps one byte at a time. The constructor turns each run of stars,
 * "?", escape and plain byte into a step, and add_set turns a bracket into a Set step holding a
 * 256-bit membership table. close adds the positions reachable without reading a byte, and
 * byte_matches tells whether one step takes one byte. matches alternates the two over the text and
 * accepts when the position one past the last step is live.
 */
#include "host/git_wildcard.hpp"

#include <algorithm>
#include <utility>

namespace nurvex::host {

namespace {

// ASCII-only folding, here and in upper: every byte outside the letter range, including each byte
// of 128 and above, comes back unchanged, so ignore_case never folds other letters.
unsigned char lower(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

unsigned char upper(unsigned char byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

// The ASCII character classes of "[[:name:]]"; false for a name git does not know.
bool add_class(std::string_view name, std::bitset<256>& set) {
  const auto add_if = [&set](auto in_class) {
    // Only bytes 0 to 127 are tested, so no byte of 128 or above is ever in a class.
    for (int byte = 0; byte < 128; ++byte) {
      if (in_class(byte)) set.set(static_cast<std::size_t>(byte));
    }
  };
  const auto is_lower = [](int c) { return c >= 'a' && c <= 'z'; };
  const auto is_upper = [](int c) { return c >= 'A' && c <= 'Z'; };
  const auto is_digit = [](int c) { return c >= '0' && c <= '9'; };
  const auto is_alpha = [&](int c) { return is_lower(c) || is_upper(c); };
  const auto is_alnum = [&](int c) { return is_alpha(c) || is_digit(c); };
  // Exactly space, tab, newline and carriage return count as "space" here.
  const auto is_space = [](int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const auto is_print = [](int c) { return c >= 0x20 && c < 0x7F; };
  if (name == "alnum") {
    add_if(is_alnum);
  } else if (name == "alpha") {
    add_if(is_alpha);
  } else if (name == "blank") {
    add_if([](int c) { return c == ' ' || c == '\t'; });
  } else if (name == "cntrl") {
    add_if([](int c) { return c < 0x20 || c == 0x7F; });
  } else if (name == "digit") {
    add_if(is_digit);
  } else if (name == "graph") {
    add_if([&](int c) { return is_print(c) && c != ' '; });
  } else if (name == "lower") {
    add_if(is_lower);
  } else if (name == "print") {
    add_if(is_print);
  } else if (name == "punct") {
    add_if([&](int c) { return is_print(c) && c != ' ' && !is_alnum(c); });
  } else if (name == "space") {
    add_if(is_space);
  } else if (name == "upper") {
    add_if(is_upper);
  } else if (name == "xdigit") {
    add_if([&](int c) {
      // Hex letters count in either case because the byte is folded first: 'C' folds to 'c', which
      // lies in a to f.
      return is_digit(c) || (lower(static_cast<unsigned char>(c)) >= 'a' &&
                             lower(static_cast<unsigned char>(c)) <= 'f');
    });
  } else {
    // The caller turns the whole bracket into a Nothing step on this.
    return false;
  }
  return true;
}

}  // namespace

GitWildcard::GitWildcard(std::string_view pattern, bool ignore_case) : ignore_case_(ignore_case) {
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '*') {
      const std::size_t first = i;
      while (i < pattern.size() && pattern[i] == '*') ++i;
      const bool after_slash = first == 0 || pattern[first - 1] == '/';
      // An escaped slash ("**\/") also ends the segment; that run takes the last branch below, and
      // its "/" then comes from the escape step, with no empty-folder shortcut.
      const bool before_slash =
          i == pattern.size() || pattern[i] == '/' ||
          (pattern[i] == '\\' && i + 1 < pattern.size() && pattern[i + 1] == '/');
      if (i - first < 2 || !after_slash || !before_slash) {
        steps_.push_back({Kind::AnyInName});
      } else if (i < pattern.size() && pattern[i] == '/') {
        // "**/": no folder (go on after the "/"), or any text up to a "/".
        const std::size_t skip = steps_.size();
        steps_.push_back({Kind::SkipFolders});
        steps_.push_back({Kind::AnyText});
        steps_.push_back({Kind::Byte, '/'});
        steps_[skip].target = steps_.size();
        // The "/" already became the Byte step above, so it is passed over here rather than read
        // again as a plain byte.
        ++i;
      } else {
        steps_.push_back({Kind::AnyText});
      }
    } else if (c == '?') {
      steps_.push_back({Kind::OneInName});
      ++i;
    } else if (c == '[') {
      add_set(pattern, i);
    } else if (c == '\\') {
      if (i + 1 < pattern.size()) {
        steps_.push_back({Kind::Byte, static_cast<unsigned char>(pattern[i + 1])});
      } else {
        // A trailing lone backslash makes the pattern match nothing; i += 2 then runs past the end
        // and ends the loop.
        steps_.push_back({Kind::Nothing});
      }
      i += 2;
    } else {
      steps_.push_back({Kind::Byte, static_cast<unsigned char>(c)});
      ++i;
    }
  }
}

// "[...]" at pattern[i]: "!" or "^" first negates; a "]" first is a member; "a-z" is a range;
// "[:name:]" a class; a backslash makes the next byte a member. A set left open, or an unknown
// class, matches nothing. Moves i past the set.
void GitWildcard::add_set(std::string_view pattern, std::size_t& i) {
  Step step{Kind::Set};
  std::size_t j = i + 1;
  const bool negated = j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^');
  if (negated) ++j;
  int previous = -1;  // the last single member, which a "-" may start a range from
  bool first = true;
  bool closed = false;
  bool valid = true;
  while (valid && j < pattern.size()) {
    auto byte = static_cast<unsigned char>(pattern[j]);
    // A "]" right after "[" or "[!" is a member, so "[]a]" holds "]" and "a".
    if (byte == ']' && !first) {
      closed = true;
      ++j;
      break;
    }
    first = false;
    if (byte == '\\') {
      // A backslash as the pattern's last byte leaves the set open.
      if (++j == pattern.size()) break;
      byte = static_cast<unsigned char>(pattern[j]);
      step.set.set(byte);
      previous = byte;
      ++j;
    } else if (byte == '-' && previous >= 0 && j + 1 < pattern.size() && pattern[j + 1] != ']') {
      ++j;
      auto last = static_cast<unsigned char>(pattern[j]);
      if (last == '\\') {
        if (++j == pattern.size()) break;
        last = static_cast<unsigned char>(pattern[j]);
      }
      // previous is already in the set; a reversed range such as "z-a" adds nothing more. Clearing
      // previous makes the second "-" of "a-c-e" a plain member.
      for (int member = previous; member <= last; ++member)
        step.set.set(static_cast<std::size_t>(member));
      previous = -1;
      ++j;
    } else if (byte == '[' && j + 1 < pattern.size() && pattern[j + 1] == ':') {
      // With no "]" anywhere after "[:", the set can never close, so the scan stops.
      const std::size_t end = pattern.find(']', j + 2);
      if (end == std::string_view::npos) break;
      if (end < j + 3 || pattern[end - 1] != ':') {
        // No ":]": the "[" is a member like any other.
        step.set.set('[');
        previous = '[';
        ++j;
        continue;
      }
      // For "[[:alpha:]]" with j at the inner "[", end is the first "]" (index 9) and the name
      // runs from j+2 up to the ":" before it: "alpha".
      valid = add_class(pattern.substr(j + 2, end - 1 - (j + 2)), step.set);
      previous = -1;
      j = end + 1;
    } else {
      step.set.set(byte);
      previous = byte;
      ++j;
    }
  }
  // A Nothing step takes no byte and close never moves past it, so the pattern matches nothing;
  // setting i to the end drops the rest of the pattern.
  if (!closed || !valid) {
    steps_.push_back({Kind::Nothing});
    i = pattern.size();
    return;
  }
  step.negated = negated;
  steps_.push_back(std::move(step));
  i = j;
}

bool GitWildcard::byte_matches(const Step& step, unsigned char byte) const {
  switch (step.kind) {
    case Kind::Byte: return byte == step.byte || (ignore_case_ && lower(byte) == lower(step.byte));
    case Kind::OneInName:
    case Kind::AnyInName: return byte != '/';
    case Kind::Set: {
      const bool member =
          step.set.test(byte) ||
          (ignore_case_ && (step.set.test(lower(byte)) || step.set.test(upper(byte))));
      // "/" is refused even by a negated set or one that lists it, so "[!a]" never matches a
      // folder separator.
      return byte != '/' && member != step.negated;
    }
    case Kind::AnyText: return true;
    case Kind::SkipFolders:
    case Kind::Nothing: return false;
  }
  return false;
}

// states must hold steps_.size()+1 entries, since s+1 may be the final position. One forward pass
// suffices because each move goes to a later index: a run may match nothing (s+1), and SkipFolders
// also opens its target, so chains such as SkipFolders, AnyText, "/" close in the same pass.
void GitWildcard::close(std::vector<char>& states) const {
  for (std::size_t s = 0; s < steps_.size(); ++s) {
    if (!states[s]) continue;
    const Kind kind = steps_[s].kind;
    if (kind == Kind::AnyInName || kind == Kind::AnyText || kind == Kind::SkipFolders) {
      states[s + 1] = 1;
    }
    if (kind == Kind::SkipFolders) states[steps_[s].target] = 1;
  }
}

bool GitWildcard::matches(std::string_view text) const {
  const std::size_t end = steps_.size();
  // Kept between calls: a walk matches every entry against the same few patterns.
  thread_local std::vector<char> now;
  thread_local std::vector<char> next;
  // Position end means the whole pattern is used up; an empty pattern therefore matches only empty
  // text.
  now.assign(end + 1, 0);
  next.assign(end + 1, 0);
  now[0] = 1;
  close(now);
  // For "*.c" against "a/b.c", AnyInName stays live through "a", refuses "/", no position
  // survives, and the loop returns false at once.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t s = 0; s < end; ++s) {
      if (!now[s] || !byte_matches(steps_[s], byte)) continue;
      const Kind kind = steps_[s].kind;
      // A run stays where it is; every other step moves on.
      next[kind == Kind::AnyInName || kind == Kind::AnyText ? s : s + 1] = 1;
      any = true;
    }
    // No position can come back to life, so the rest of the text is not read.
    if (!any) return false;
    close(next);
    std::swap(now, next);
  }
  return now[end] != 0;
}

}  // namespace nurvex::host
