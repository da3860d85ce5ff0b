// fennick: shows from a terminal whether the conversation memory store works with its vector
// search switched on. It stores five sample memories in ./.nurvex_test_data, runs keyword and
// hybrid searches over them, prints the store's vector statistics and offers to remove the
// scratch data. The exit status is 1 when a check failed: an error in a step, a hybrid search
// that failed or could only answer by keywords (the vectors were not used), the statistics
// that could not be read, or no answer at the prompt.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "checks/check_console.hpp"
#include "common/errors.hpp"
#include "common/json.hpp"
#include "common/python.hpp"
#include "common/text.hpp"
#include "nurvex/memory_store/local_memory_store.hpp"

namespace {

using nurvex::checks::print_after_blank_line;
using nurvex::checks::print_line;
using nurvex::common::Json;
using nurvex::memory_store::LocalMemoryStore;

constexpr const char* TEST_AGENT_ID = "test-vector-agent";
constexpr const char* DATA_ROOT = "./.nurvex_test_data";
constexpr const char* SAMPLE_NAME = "Maya";
// Named in the hint after a failed hybrid search.
constexpr const char* ARRAY_MATHS_LIBRARY = "BLAS";
constexpr int TOP_K = 3;
constexpr std::size_t HIT_TEXT_LENGTH = 50;
constexpr std::size_t ID_LENGTH = 8;

struct SampleMemory {
  std::string content;
  std::string lossless_restatement;
  std::vector<std::string> keywords;
  std::string topic;
};

std::vector<SampleMemory> memories_to_add() {
  const std::string name = SAMPLE_NAME;
  return {
      {"User's name is " + name, "The user introduced themselves as " + name,
       {"name", name, "introduction"}, "personal information"},
      {"User likes Python programming", name + " expressed that she enjoys programming in Python",
       {"Python", "programming", "preferences"}, "technical preferences"},
      {"User's favorite color is blue", name + " mentioned that her favorite color is blue",
       {"color", "blue", "favorite", "preferences"}, "personal preferences"},
      {"User works at TechCorp", name + " works as a software engineer at TechCorp company",
       {"work", "TechCorp", "software engineer", "job"}, "employment"},
      {"User prefers dark mode", name + " prefers using dark mode theme in applications",
       {"dark mode", "theme", "preferences", "UI"}, "UI preferences"},
  };
}

void banner(const std::string& title) {
  print_after_blank_line(nurvex::checks::rule_line());
  print_line(title);
  print_line(nurvex::checks::rule_line());
}

// A hit's text, cut to its first 50 characters; "" when the hit has none.
std::string hit_text(const Json& hit) {
  const Json* text = nurvex::common::find_key(hit, "lossless_restatement");
  if (text == nullptr) return "";
  if (!text->is_string()) throw nurvex::InvalidInputError("lossless_restatement is not a text");
  return nurvex::common::cp_prefix(text->get<std::string>(), HIT_TEXT_LENGTH);
}

// A hit's score in fixed-point notation with three decimals; 0.000 when the hit has none.
std::string score_text(const Json& hit, const char* key) {
  const Json* score = nurvex::common::find_key(hit, key);
  if (score != nullptr && !score->is_number()) {
    throw nurvex::InvalidInputError(std::string(key) + " is not a number");
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", score == nullptr ? 0.0 : score->get<double>());
  return text;
}

std::unique_ptr<LocalMemoryStore> test_memory_store_with_vectors() {
  banner("Test 1: Memory Store with Vector Search");
  auto store = std::make_unique<LocalMemoryStore>(DATA_ROOT, /*enable_vectors=*/true);
  print_line("✓ Memory store created");
  print_line("  Root path: " + nurvex::common::text_form(store->root_path()));
  print_line("  Vectors enabled: " + nurvex::common::text_form(store->enable_vectors()));

  const auto memories = memories_to_add();
  print_after_blank_line("  Adding " + std::to_string(memories.size()) + " test memories...");
  for (const auto& memory : memories) {
    const std::string id = store->add_memory(
        TEST_AGENT_ID, {.content = memory.content,
                        .lossless_restatement = memory.lossless_restatement,
                        .keywords = memory.keywords,
                        .topic = memory.topic});
    print_line("  ✓ Added: " + nurvex::common::cp_prefix(id, ID_LENGTH) + "... - " + memory.topic);
  }
  return store;
}

void test_keyword_search(LocalMemoryStore& store) {
  banner("Test 2: Keyword Search");
  const std::string name = SAMPLE_NAME;
  const std::vector<std::string> test_queries = {
      "Python programming", "What is " + name + "'s favorite color?", "dark mode preferences",
      "Where does " + name + " work?"};
  for (const auto& query : test_queries) {
    print_after_blank_line("  Query: '" + query + "'");
    const Json hits = store.search_memory(TEST_AGENT_ID, query, TOP_K);
    if (!nurvex::common::truthy(hits)) {
      print_line("    No results found");
      continue;
    }
    int number = 0;
    for (const auto& hit : hits) {
      print_line("    " + std::to_string(++number) + ". [" + score_text(hit, "score") + "] " +
                 hit_text(hit) + "...");
    }
  }
}

// False when a query failed or was answered by keywords alone.
bool test_hybrid_search(LocalMemoryStore& store) {
  banner("Test 3: Hybrid Search (Semantic + Keyword)");
  const std::vector<std::string> queries = {
      "user's programming language preference", "personal details about the user",
      "what theme does the user like", "employment information"};
  bool passed = true;
  for (const auto& query : queries) {
    print_after_blank_line("  Query: '" + query + "'");
    try {
      const Json hits = store.hybrid_search_memory(TEST_AGENT_ID, query, TOP_K);
      if (!nurvex::common::truthy(hits)) {
        print_line("    No results found");
        continue;
      }
      int number = 0;
      for (const auto& hit : hits) {
        const std::string prefix = "    " + std::to_string(++number) + ". ";
        const Json* hybrid = nurvex::common::find_key(hit, "hybrid_score");
        if (hybrid != nullptr && nurvex::common::truthy(*hybrid)) {
          print_line(prefix + "[H:" + score_text(hit, "hybrid_score") +
                     " S:" + score_text(hit, "semantic_score") +
                     " K:" + score_text(hit, "keyword_score") + "] " + hit_text(hit) + "...");
        } else {
          passed = false;  // the store could not use the vectors
          print_line(prefix + "[score:" + score_text(hit, "score") + "] " + hit_text(hit) +
                     "... (keyword fallback)");
        }
      }
    } catch (const std::exception& error) {
      passed = false;
      print_line(std::string("    Error: ") + error.what());
      print_line(std::string("    (Hybrid search may require ") + ARRAY_MATHS_LIBRARY +
                 " and a working embedding API)");
    }
  }
  return passed;
}

bool test_vector_stats(LocalMemoryStore& store) {
  banner("Test 4: Vector Statistics");
  try {
    print_line("  Vector stats: " + nurvex::common::text_form(store.get_vector_stats(TEST_AGENT_ID)));
    return true;
  } catch (const std::exception& error) {
    print_line(std::string("  Error getting stats: ") + error.what());
    return false;
  }
}

void cleanup_test_data() {
  if (!std::filesystem::exists(DATA_ROOT)) return;
  // A link is removed by itself: the data it leads to stays where it is, and the user is told.
  if (std::filesystem::is_symlink(DATA_ROOT)) {
    const std::string target = std::filesystem::read_symlink(DATA_ROOT).string();
    std::filesystem::remove(DATA_ROOT);
    print_after_blank_line(std::string("✓ Removed the link ") + DATA_ROOT +
                           "; the test data stays in " + target);
    return;
  }
  std::filesystem::remove_all(DATA_ROOT);
  print_after_blank_line("✓ Test data cleaned up");
}

// Asks whether to remove the data root; no line to read is an error.
void offer_cleanup() {
  print_after_blank_line("[Note: Test data is in .nurvex_test_data/]");
  std::fputs("Clean up test data? (y/n): ", stdout);
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) {
    throw nurvex::IoError("no answer could be read from standard input");
  }
  if (nurvex::common::to_lower(nurvex::common::strip_whitespace(answer)) == "y") {
    cleanup_test_data();
  }
}

int run() {
  banner("  Nurvex Local - Vector Storage Engine Tests");
  bool passed = true;
  const char* step = "test_memory_store_with_vectors";
  try {
    const auto store = test_memory_store_with_vectors();
    step = "test_keyword_search";
    test_keyword_search(*store);
    step = "test_hybrid_search";
    passed = test_hybrid_search(*store) && passed;
    step = "test_vector_stats";
    passed = test_vector_stats(*store) && passed;
    banner("  All tests completed!");
  } catch (const std::exception& error) {
    passed = false;
    print_after_blank_line(std::string("✗ Test failed with error: ") + error.what());
    std::fflush(stdout);
    std::fprintf(stderr, "Traceback (most recent call last):\n  main\n  %s\n%s: %s\n", step,
                 nurvex::checks::error_kind(error).c_str(), error.what());
  }
  offer_cleanup();
  return passed ? 0 : 1;
}

}  // namespace

int main() { return nurvex::checks::run_check_program("fennick", run); }
