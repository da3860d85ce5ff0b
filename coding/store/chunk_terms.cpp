#include "coding/store/chunk_terms.hpp"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <vector>

#include "coding/store/ascii_punctuation.hpp"
#include "coding/store/ascii_words.hpp"
#include "common/parallel_for.hpp"
#include "common/python.hpp"
#include "common/regex.hpp"
#include "common/text.hpp"

namespace nurvex::coding::store {

namespace {

void add_camel_parts(std::string_view clean, std::unordered_set<std::string>& parts) {
  static const common::Regex camel("[a-z]+|[A-Z]+(?=[A-Z][a-z]|$)|[A-Z][a-z]*");
  for (const std::string& match : camel.find_all(clean)) {
    std::string part = common::strip_whitespace(common::to_lower(match));
    if (common::cp_length(part) >= 2) parts.insert(std::move(part));
  }
}

// The parts of a keyword or name, made once per thread for each distinct text: the same
// keywords recur in many chunks.
const std::vector<std::string>& compound_parts(std::string_view text) {
  thread_local std::unordered_map<std::string, std::vector<std::string>> made;
  if (made.size() > 65536) made.clear();
  auto it = made.find(std::string(text));
  if (it == made.end()) {
    const std::unordered_set<std::string> parts = decompose_compound(text);
    it =
        made.emplace(std::string(text), std::vector<std::string>(parts.begin(), parts.end())).first;
  }
  return it->second;
}

// The terms of one chunk with their places; terms are views into texts it keeps or that live
// as long as it does.
class TermCollector {
 public:
  void add(std::string_view term, std::uint8_t place) { places_[term] |= place; }
  void add_owned(std::string term, std::uint8_t place) {
    if (const auto it = places_.find(term); it != places_.end()) {
      it->second |= place;
      return;
    }
    own_.push_back(std::move(term));
    places_.emplace(own_.back(), place);
  }
  std::vector<std::pair<std::string, std::uint8_t>> take() const {
    return {places_.begin(), places_.end()};
  }

 private:
  std::deque<std::string> own_;
  std::unordered_map<std::string_view, std::uint8_t> places_;
};

// A whole text file of several megabytes can be one chunk; its content is scanned in slices on
// several threads, so that a search or a mirror that meets it does not wait on one core.
constexpr std::size_t SLICED_CONTENT_BYTES = 512u << 10;
constexpr std::size_t SLICE_BYTES = 128u << 10;

void add_content_words(std::string_view content, TermCollector& terms) {
  if (content.size() < SLICED_CONTENT_BYTES) {
    for_each_ascii_word(content, [&](std::string_view word) { terms.add(word, IN_CONTENT); });
    return;
  }
  // Each slice ends where no word goes on, so every word lies in one slice.
  std::vector<std::size_t> ends;
  for (std::size_t end = 0; end < content.size();) {
    end = std::min(content.size(), end + SLICE_BYTES);
    while (end < content.size() && is_ascii_word_char(content[end])) ++end;
    ends.push_back(end);
  }
  std::vector<std::unordered_set<std::string_view>> words(ends.size());
  common::parallel_for(ends.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t s = begin; s < end; ++s) {
      const std::size_t from = s == 0 ? 0 : ends[s - 1];
      for_each_ascii_word(content.substr(from, ends[s] - from),
                          [&](std::string_view word) { words[s].insert(word); });
    }
  });
  for (const auto& slice : words) {
    for (const std::string_view word : slice) terms.add(word, IN_CONTENT);
  }
}

}  // namespace

std::unordered_set<std::string> decompose_compound(std::string_view token) {
  // A leading at sign is punctuation too, so the plain trim drops it.
  const std::string_view clean = trim_ascii_punctuation(token);
  if (clean.empty()) return {};
  std::unordered_set<std::string> parts;
  if (clean.find('_') != std::string_view::npos) {
    for (const std::string& piece : common::split(clean, "_")) {
      std::string part = common::strip_whitespace(common::to_lower(piece));
      if (common::cp_length(part) >= 2) parts.insert(std::move(part));
    }
  }
  add_camel_parts(clean, parts);
  parts.insert(common::to_lower(clean));
  return parts;
}

ChunkTerms analyse_chunk_terms(const ChunkSource& source) {
  ChunkTerms out;
  out.name = common::to_lower(source.name);
  out.summary = common::to_lower(source.summary);
  out.type = common::to_lower(source.type);
  const std::string content = common::to_lower(source.content);

  TermCollector terms;
  for (const std::string_view keyword : source.keywords) {
    terms.add_owned(common::to_lower(keyword), KEYWORD);
    // Split with its letter case, so camel-case keywords give their parts.
    for (const std::string& part : compound_parts(keyword)) terms.add_owned(part, KEYWORD_PART);
  }
  for_each_ascii_word(out.summary, [&](std::string_view word) { terms.add(word, IN_SUMMARY); });
  add_content_words(content, terms);
  if (!out.name.empty()) {
    terms.add(out.name, WHOLE_NAME);
    for (const std::string& part : compound_parts(out.name)) terms.add_owned(part, NAME_PART);
  }
  out.terms = terms.take();
  return out;
}

}  // namespace nurvex::coding::store
