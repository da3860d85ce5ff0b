/*
 * Finds, checks and applies the byte edits that turn one text into another. text_edits cuts both
 * texts into tokens, trims the equal tokens at the head and tail, and runs kept_pairs (a Myers
 * search) on the middle. Each gap between two kept token pairs becomes one TextEdit, and the edits
 * come in the order of their place in the old text. edited_size checks that edits are in order, do
 * not overlap and stay inside the text. apply_text_edits relies on that check before it copies the
 * untouched stretches and the inserted bytes.
 */
#include "common/text_edits.hpp"

#include <algorithm>
#include <functional>

#include "common/errors.hpp"

namespace nurvex::common {

namespace {

// A token's byte range in its text, end exclusive, with the hash of its bytes, so that most
// unequal tokens are told apart without comparing bytes.
struct Token {
  std::size_t begin;
  std::size_t end;
  std::size_t hash;
};

// Each token ends right after a , { } [ or ], and a tail without one forms the last token: "{a,b}"
// gives "{", "a," and "b}". An empty text gives no tokens.
std::vector<Token> tokens_of(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ',' || c == '{' || c == '}' || c == '[' || c == ']') {
      tokens.push_back({begin, i + 1, 0});
      begin = i + 1;
    }
  }
  if (begin < text.size()) tokens.push_back({begin, text.size(), 0});
  const std::hash<std::string_view> hash;
  for (Token& token : tokens) token.hash = hash(text.substr(token.begin, token.end - token.begin));
  return tokens;
}

// The shortest edit script between the token lists (Myers' O(ND) algorithm), as the pairs
// (old index, new index) it keeps, in order; nullopt past `max_d` tokens removed or inserted.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> kept_pairs(
    const std::function<bool(std::size_t, std::size_t)>& same, std::size_t n, std::size_t m,
    std::size_t max_d) {
  using Index = std::ptrdiff_t;
  const auto N = static_cast<Index>(n);
  const auto M = static_cast<Index>(m);
  // n + m moves always reach the end, so capping at n + m keeps a large max_d from sizing v beyond
  // need.
  const auto limit = static_cast<Index>(std::min(max_d, n + m));
  // offset keeps offset + k - 1 and offset + k + 1 inside v for every k from -limit to limit,
  // hence 2 * limit + 3 entries.
  const Index offset = limit + 1;
  // v[offset + k]: the furthest x reached on diagonal k; trace[d]: v as step d began.
  std::vector<Index> v(static_cast<std::size_t>(2 * limit + 3), 0);
  std::vector<std::vector<Index>> trace;
  // Whether diagonal k is reached from k + 1 by taking a new token (x unchanged) rather than from
  // k - 1 by dropping an old one; at k == -d only the first exists, and at k == d only the second.
  const auto goes_down = [&](const std::vector<Index>& at, Index k, Index d) {
    return k == -d || (k != d && at[static_cast<std::size_t>(offset + k - 1)] <
                                     at[static_cast<std::size_t>(offset + k + 1)]);
  };
  for (Index d = 0; d <= limit; ++d) {
    trace.push_back(v);
    for (Index k = -d; k <= d; k += 2) {
      Index x = goes_down(v, k, d) ? v[static_cast<std::size_t>(offset + k + 1)]
                                   : v[static_cast<std::size_t>(offset + k - 1)] + 1;
      Index y = x - k;
      // Follows the run of equal tokens on this diagonal as far as it goes.
      while (x < N && y < M && same(static_cast<std::size_t>(x), static_cast<std::size_t>(y))) {
        ++x;
        ++y;
      }
      v[static_cast<std::size_t>(offset + k)] = x;
      // Only a path that reaches (N, M) ends the search.
      if (x < N || y < M) continue;
      // Back from the end, step by step: each step's move, then the run of kept pairs after it.
      std::vector<std::pair<std::size_t, std::size_t>> kept;
      Index cx = N;
      Index cy = M;
      for (Index step = d; step >= 0; --step) {
        const std::vector<Index>& at = trace[static_cast<std::size_t>(step)];
        const Index ck = cx - cy;
        const Index previous_k = goes_down(at, ck, step) ? ck + 1 : ck - 1;
        const Index previous_x = at[static_cast<std::size_t>(offset + previous_k)];
        const Index previous_y = previous_x - previous_k;
        while (cx > previous_x && cy > previous_y) {
          --cx;
          --cy;
          kept.emplace_back(static_cast<std::size_t>(cx), static_cast<std::size_t>(cy));
        }
        cx = previous_x;
        cy = previous_y;
      }
      std::reverse(kept.begin(), kept.end());
      return kept;
    }
  }
  return std::nullopt;
}

}  // namespace

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::optional<std::vector<TextEdit>> text_edits(std::string_view before, std::string_view after,
                                                std::size_t max_tokens) {
  const std::vector<Token> old_tokens = tokens_of(before);
  const std::vector<Token> new_tokens = tokens_of(after);
  const auto same = [&](std::size_t i, std::size_t j) {
    const Token& a = old_tokens[i];
    const Token& b = new_tokens[j];
    return a.hash == b.hash &&
           before.substr(a.begin, a.end - a.begin) == after.substr(b.begin, b.end - b.begin);
  };
  // The equal ends first: most of a long text, found without the search.
  std::size_t head = 0;
  while (head < old_tokens.size() && head < new_tokens.size() && same(head, head)) ++head;
  std::size_t tail = 0;
  // The tail stops short of the head so that no token is counted in both, which keeps n and m from
  // wrapping below zero.
  while (tail < old_tokens.size() - head && tail < new_tokens.size() - head &&
         same(old_tokens.size() - 1 - tail, new_tokens.size() - 1 - tail)) {
    ++tail;
  }
  const std::size_t n = old_tokens.size() - head - tail;
  const std::size_t m = new_tokens.size() - head - tail;
  const auto kept = kept_pairs(
      [&](std::size_t i, std::size_t j) { return same(head + i, head + j); }, n, m, max_tokens);
  if (!kept) return std::nullopt;

  std::vector<TextEdit> edits;
  // room estimates the bytes the edits take: 24 per edit plus its inserted text.
  std::size_t room = 0;
  // The tokens between two kept pairs are removed and inserted as one edit.
  std::size_t i = 0;
  std::size_t j = 0;
  const auto edit_up_to = [&](std::size_t next_i, std::size_t next_j) {
    if (next_i == i && next_j == j) return;
    // A pure insertion after the last token of the middle lands at that token's end; with no
    // tokens before it, it lands at 0.
    const std::size_t at =
        i < n ? old_tokens[head + i].begin : (head + n > 0 ? old_tokens[head + n - 1].end : 0);
    const std::size_t end = next_i > i ? old_tokens[head + next_i - 1].end : at;
    // With j == m nothing is inserted, so from only needs to equal to.
    const std::size_t from = j < m ? new_tokens[head + j].begin : 0;
    const std::size_t to = next_j > j ? new_tokens[head + next_j - 1].end : from;
    edits.push_back({at, end - at, std::string(after.substr(from, to - from))});
    room += 24 + (to - from);
  };
  for (const auto& [ki, kj] : *kept) {
    edit_up_to(ki, kj);
    i = ki + 1;
    j = kj + 1;
  }
  edit_up_to(n, m);
  // Example: before "[1,2,3]" and after "[1,5,3]" give head 2, tail 1 and one edit {3, 2, "5,"},
  // so room is 26, which is at least 7 and gives nullopt; edits pay off only in long texts.
  if (room >= after.size()) return std::nullopt;
  return edits;
}

std::optional<std::size_t> edited_size(std::size_t size, const std::vector<TextEdit>& edits) {
  std::size_t done = 0;
  std::size_t edited = size;
  for (const TextEdit& edit : edits) {
    // removed is compared with size - at rather than at + removed with size, so a huge removed
    // cannot wrap past the check.
    if (edit.at < done || edit.at > size || edit.removed > size - edit.at) return std::nullopt;
    done = edit.at + edit.removed;
    edited = edited - edit.removed + edit.inserted.size();
  }
  return edited;
}

std::string apply_text_edits(std::string_view text, const std::vector<TextEdit>& edits) {
  const std::optional<std::size_t> size = edited_size(text.size(), edits);
  // Checking first also keeps every substr call below within the text.
  if (!size) throw InvalidInputError("a text edit does not fit the text");
  std::string result;
  result.reserve(*size);
  std::size_t done = 0;
  for (const TextEdit& edit : edits) {
    result.append(text.substr(done, edit.at - done));
    result += edit.inserted;
    done = edit.at + edit.removed;
  }
  result.append(text.substr(done));
  return result;
}

}  // namespace nurvex::common
