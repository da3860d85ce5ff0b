// Chunking depends on the text alone: a process that the system suspends, swaps out or starves
// while it parses (here: every reading of the clock in this process is an hour after the one
// before) chunks a file as any other does. A test program of its own, since the clock it replaces
// is the whole process's.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <string>

#include "coding/chunking/python_chunker.hpp"
#include "common/json.hpp"

// The C library's clock, for every caller in this program (tree-sitter's runtime included): each
// reading an hour later than the one before.
extern "C" int clock_gettime(clockid_t, struct timespec* now) {
  static std::atomic<long> readings{0};
  now->tv_sec = 1'000'000'000 + 3'600 * readings.fetch_add(1);
  now->tv_nsec = 0;
  return 0;
}

namespace nurvex::coding::chunking {
namespace {

TEST(StalledClock, ChunksAFileAsAnyProcessDoes) {
  // Some 200 kB of functions, each line in its place, and a form read only respelled.
  constexpr int FUNCTIONS = 4000;
  std::string source = "a: x[1:2] = 1\n";
  for (int i = 0; i < FUNCTIONS; ++i) {
    const std::string n = std::to_string(i);
    source += "def handle_" + n + "(value):\n    return helper_" + n + "(value) + " + n + "\n";
  }
  const auto chunks = PythonChunker().chunk_file(source, "stalled.py");
  // The annotated assignment's block, then each function and the block of its body.
  ASSERT_EQ(chunks.size(), 1 + 2u * FUNCTIONS);
  EXPECT_EQ(chunks[0].to_dict().at("name"), "block");
  for (int i = 0; i < FUNCTIONS; ++i) {
    const common::Json function = chunks[1 + 2 * static_cast<std::size_t>(i)].to_dict();
    const std::string name = "handle_" + std::to_string(i);
    ASSERT_EQ(function.at("name"), name);
    EXPECT_EQ(function.at("start_line"), 2 + 2 * i);
    EXPECT_EQ(function.at("end_line"), 3 + 2 * i);
    EXPECT_EQ(chunks[2 + 2 * static_cast<std::size_t>(i)].to_dict().at("name"), name + ".block");
  }
}

}  // namespace
}  // namespace nurvex::coding::chunking
