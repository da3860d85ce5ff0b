// Chunks every Python file of the machine's standard library with PythonChunker and with a
// reference written on CPython's own ast module (python_chunker_reference.py), and compares
// the two file by file and key by key. Every key must agree: no residual difference remains on
// this library. Beyond it, on CPython's own test suites, the known differences are:
// - f-strings with nested quotes: Python 3.12's ast.unparse reuses the outer quote
//   (f'{' '.join(x)}'), the renderer keeps 3.11's form (f"{' '.join(x)}");
// - Python 3.11's ast.unparse writes f'{(x := 10)}' as f'{x:=10}' (a format spec); the renderer
//   keeps the parentheses;
// - a file starting with a byte-order mark: the reference decodes it into the text, which
//   CPython's ast then rejects; the parser skips the mark.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "coding/chunking/python_chunker.hpp"
#include "coding/models/token_ratio.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/python.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::coding::chunking {
namespace {

namespace fs = std::filesystem;
using common::Json;

const fs::path STDLIB = "/usr/lib/python3.11";

std::vector<fs::path> library_files() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(STDLIB)) {
    const std::string text = entry.path().string();
    if (text.find("-packages/") != std::string::npos) continue;  // not the library's own
    if (entry.is_regular_file() && entry.path().extension() == ".py") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The reference runs on the Python that owns the library: its ast.unparse writes the forms the
// renderer follows (later versions quote f-strings differently).
const char* const REFERENCE_PYTHON = "python3.11";

bool python_available() {
  return std::system((std::string(REFERENCE_PYTHON) + " -c 'import ast' >/dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The reference's records, one per file, by path.
std::map<std::string, Json> run_reference(const std::vector<fs::path>& files,
                                          const fs::path& work) {
  const fs::path list = work / "files.txt";
  const fs::path output = work / "reference.jsonl";
  {
    std::ofstream out(list);
    for (const auto& file : files) out << file.string() << '\n';
  }
  const std::string command = std::string(REFERENCE_PYTHON) + " " + quoted(REFERENCE_SCRIPT) + " " +
                              std::to_string(models::TOKENS_PER_CHAR_RATIO) + " < " + quoted(list) +
                              " > " + quoted(output);
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::map<std::string, Json> records;
  std::ifstream in(output);
  for (std::string line; std::getline(in, line);) {
    Json record = common::parse_json(line);
    const std::string file = common::get_string(record, "file");
    records.emplace(file, std::move(record));
  }
  return records;
}

// Keys whose values differ between two chunks (keys of either side).
std::vector<std::string> differing_keys(const Json& ours, const Json& reference) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : ours.items()) {
    if (!reference.contains(key) || reference.at(key) != value) keys.push_back(key);
  }
  for (const auto& [key, value] : reference.items()) {
    if (!ours.contains(key)) keys.push_back(key);
  }
  return keys;
}

// The first place where two values differ, shortly: for lists the first differing element.
std::string first_difference(const Json* ours, const Json* reference) {
  if (!ours || !reference) {
    return std::string("\n ours:      ") + (ours ? ours->dump() : "(absent)") +
           "\n reference: " + (reference ? reference->dump() : "(absent)");
  }
  if (ours->is_array() && reference->is_array()) {
    const std::size_t common_size = std::min(ours->size(), reference->size());
    for (std::size_t i = 0; i < common_size; ++i) {
      if (ours->at(i) != reference->at(i)) {
        return "[" + std::to_string(i) + "]" + first_difference(&ours->at(i), &reference->at(i));
      }
    }
    return " sizes " + std::to_string(ours->size()) + " and " + std::to_string(reference->size());
  }
  return "\n ours:      " + ours->dump() + "\n reference: " + reference->dump();
}

TEST(PythonChunkerDifferential, StandardLibraryMatchesTheAstReference) {
  if (!fs::is_directory(STDLIB)) GTEST_SKIP() << STDLIB << " is absent";
  if (!python_available()) GTEST_SKIP() << REFERENCE_PYTHON << " is absent";

  const auto files = library_files();
  const auto reference = [&] {
    const tests::support::TempDir work("pychunker-diff");
    return run_reference(files, work.path());
  }();
  ASSERT_EQ(reference.size(), files.size());

  const PythonChunker chunker;
  std::size_t compared = 0, chunk_total = 0;
  for (const auto& path : files) {
    const std::string relative = path.lexically_relative(STDLIB).string();
    const Json& expected = reference.at(path.string());
    if (expected.contains("skipped")) continue;
    const Json& expected_chunks = expected.at("chunks");
    const std::string text = common::read_file_bytes(path);
    const auto chunks = chunker.chunk_file(text, path.string());
    ++compared;
    if (chunks.size() != expected_chunks.size()) {
      ADD_FAILURE() << relative << ": " << chunks.size() << " chunks, reference "
                    << expected_chunks.size();
      continue;
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      ++chunk_total;
      const Json ours = chunks[i].to_dict();
      const Json& theirs = expected_chunks.at(i);
      for (const auto& key : differing_keys(ours, theirs)) {
        ADD_FAILURE() << relative << " chunk " << i << " (" << common::get_string(theirs, "name")
                      << ") differs in " << key
                      << first_difference(common::find_key(ours, key),
                                          common::find_key(theirs, key));
      }
    }
  }
  std::cout << "compared " << compared << " files, " << chunk_total << " chunks\n";
}

}  // namespace
}  // namespace nurvex::coding::chunking
