// The patterns rewritten to stay linear on long runs of word characters find exactly what
// their plain forms find.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "coding/builder/builder_patterns.hpp"
#include "common/regex.hpp"

namespace nurvex::coding::builder {
namespace {

using common::Regex;

// Joins 0 to 14 random alphabet entries, so length counts entries, not bytes ("é" is two bytes),
// and the text may be empty. The alphabet must not be empty, since size() - 1 sets the pick range.
std::string random_text(std::mt19937& rng, const std::vector<std::string>& alphabet) {
  std::uniform_int_distribution<std::size_t> length(0, 14);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string text;
  for (std::size_t n = length(rng); n > 0; --n) text += alphabet[pick(rng)];
  return text;
}

// The fixed seed makes each of the 50,000 texts reproducible, and a failure prints the text that
// differs. Upper-case runs with the lookahead give the rewritten split its hardest cases.
TEST(BuilderPatterns, NameSplitMatchesThePlainForm) {
  const Regex plain(R"([a-z]+|[A-Z]+(?=[A-Z][a-z]|$)|[A-Z][a-z]*)");
  const std::vector<std::string> alphabet = {"a", "b", "A", "B", "_", "1", ".", "\n"};
  std::mt19937 rng(7);
  for (int i = 0; i < 50000; ++i) {
    const std::string text = random_text(rng, alphabet);
    ASSERT_EQ(patterns::name_split().find_all(text), plain.find_all(text)) << text;
  }
}

// The non-ASCII "é", "+" and newlines test which characters both forms accept as word and space
// characters around the dot and the parenthesis.
TEST(BuilderPatterns, CallPairMatchesThePlainForm) {
  const Regex plain(R"((\w+)\.(\w+)\s*\()");
  const std::vector<std::string> alphabet = {"a", "b", "_", "é", ".", "(", " ", "\n", "1", "+"};
  std::mt19937 rng(11);
  for (int i = 0; i < 50000; ++i) {
    const std::string text = random_text(rng, alphabet);
    ASSERT_EQ(patterns::call_pair().find_all_groups(text), plain.find_all_groups(text)) << text;
  }
}

// Tab, \x0b and \x1c are in the alphabet to check that the ASCII path and the engine agree on what
// counts as space before "(".
TEST(BuilderPatterns, CallPairsAreTheMatchesOfTheCallPattern) {
  // ASCII texts are read without the engine; one "é" sends the whole text through it.
  const std::vector<std::string> alphabet = {"a",  "B",  "_",    "7",    ".", "(", " ",
                                             "\n", "\t", "\x1c", "\x0b", "+", "é"};
  std::mt19937 rng(17);
  for (int i = 0; i < 50000; ++i) {
    const std::string text = random_text(rng, alphabet);
    std::vector<patterns::CallPair> expected;
    for (const auto& groups : patterns::call_pair().find_all_groups(text)) {
      expected.push_back({groups[0], groups[1]});
    }
    ASSERT_EQ(patterns::call_pairs(text), expected) << text;
  }
}

// Parentheses, dots and newlines check the optional argument list, which must stop at the first
// ")".
TEST(BuilderPatterns, DecoratorUsesMatchThePlainForm) {
  const Regex plain(R"(@\w+[\.\w]*(?:\([^)]*\))?)");
  const std::vector<std::string> alphabet = {"@", "a", "_", ".", "(", ")", " ", "\n", "é"};
  std::mt19937 rng(13);
  for (int i = 0; i < 50000; ++i) {
    const std::string text = random_text(rng, alphabet);
    ASSERT_EQ(patterns::decorator_uses(text), plain.find_all(text)) << text;
  }
}

}  // namespace
}  // namespace nurvex::coding::builder
