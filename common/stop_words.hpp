#pragma once
// The words that carry no topic of their own in a question to the memory ("what", "the",
// "remember", ...): the re-ranker keeps them out of its keywords and persons, and the memory
// store's keyword search does not match on them.
#include <array>
#include <string_view>

namespace nurvex::common {

inline constexpr std::array<std::string_view, 103> STOP_WORDS = {
    "a",     "an",      "the",   "is",    "are",   "was",   "were",    "be",       "been",
    "being", "have",    "has",   "had",   "do",    "does",  "did",     "will",     "would",
    "could", "should",  "may",   "might", "must",  "shall", "can",     "need",     "to",
    "of",    "in",      "for",   "on",    "with",  "at",    "by",      "from",     "as",
    "what",  "when",    "where", "why",   "how",   "who",   "which",   "that",     "this",
    "these", "those",   "and",   "but",   "or",    "if",    "because", "until",    "while",
    "about", "against", "i",     "me",    "my",    "we",    "our",     "you",      "your",
    "he",    "him",     "his",   "she",   "her",   "it",    "its",     "they",     "them",
    "their", "am",      "all",   "each",  "few",   "more",  "most",    "other",    "some",
    "such",  "no",      "nor",   "not",   "only",  "own",   "same",    "so",       "than",
    "too",   "very",    "just",  "user",  "agent", "tell",  "know",    "remember", "recall",
    "find",  "search",  "get",   "show"};

// Whether the word, already lower-cased, is one of STOP_WORDS.
bool is_stop_word(std::string_view lower_word);

}  // namespace nurvex::common
