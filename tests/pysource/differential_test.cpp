// Compares the parser and renderer with the machine's CPython (ast.parse, ast.walk, ast.unparse)
// over the standard library's own files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "pysource/parser.hpp"
#include "pysource/unparser.hpp"

namespace fs = std::filesystem;
using nurvex::common::Json;
using namespace nurvex::pysource;

namespace {

// NURVEX_PYSOURCE_STDLIB names another tree of Python files to compare.
std::string stdlib_dir() {
  // Unset and empty both fall back to the default tree; the variable is read on every call, so the
  // skip check and the file walk each read it afresh.
  const char* env = std::getenv("NURVEX_PYSOURCE_STDLIB");
  return env && *env ? env : "/usr/lib/python3.11";
}

// The oracle is the Python that owns the standard library compared: its ast.unparse writes the
// forms the renderer follows (later versions quote f-strings differently), whatever python3 is
// first on PATH.
const char* const ORACLE_PYTHON = "python3.11";

// Files where CPython 3.11 and this parser legitimately differ, with the reason.
struct Residual {
  const char* path_suffix;
  const char* reason;
};
const Residual RESIDUALS[] = {
    // A leading U+FEFF is ignored on purpose; CPython refuses it in text.
    {"test/tokenizedata/bad_coding2.py", "byte-order mark before the code"},
};

// A residual file is still parsed and counted as compared; only its difference is kept out of the
// failures. Matching is by suffix, so the entry's relative path matches under any root.
bool is_residual(const std::string& path) {
  for (const auto& r : RESIDUALS) {
    if (path.ends_with(r.path_suffix)) return true;
  }
  return false;
}

// Binary mode hands the bytes to the parser unchanged, carriage returns and any byte-order mark
// included; a file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Positional arguments, then named keywords, joined by ", ": f(1, k=2) gives "1, k=2". Keywords
// without has_name are left out, and a call with no arguments gives "" as a JSON string.
Json call_arguments(const Node& call) {
  std::string out;
  bool first = true;
  for (const Node* a : call.get(F::args)) {
    if (!first) out += ", ";
    first = false;
    out += unparse(*a);
  }
  for (const Node* k : call.get(F::keywords)) {
    if (!k->has_name) continue;
    if (!first) out += ", ";
    first = false;
    out += k->name + "=" + unparse(*k->one(F::value));
  }
  return out;
}

// The same record as ast_oracle.py, from this parser.
Json own_record(const std::string& path) {
  Json out = Json::object();
  out["file"] = path;
  Tree tree;
  try {
    tree = parse(read_file(path));
  } catch (const nurvex::SyntaxError&) {
    // The record then holds only file and error, so against an oracle record that parsed the file
    // the comparison reports either the error field or a missing key.
    out["error"] = true;
    return out;
  }
  out["error"] = false;
  Json stmts = Json::array(), calls = Json::array(), defs = Json::array(), annotations = Json::array();
  // Rows are positional in walk order, which must match the oracle's ast.walk order: one node out
  // of place shifts every later row and shows as a difference.
  for (const Node* node : walk(tree.module())) {
    if (is_statement(node->kind))
      stmts.push_back({std::string(kind_name(node->kind)), node->lineno, node->end_lineno});
    if (node->kind == Kind::Call)
      calls.push_back({node->lineno, unparse(*node->one(F::func)), call_arguments(*node)});
    if (node->kind == Kind::FunctionDef || node->kind == Kind::AsyncFunctionDef ||
        node->kind == Kind::ClassDef) {
      Json params = Json::array();
      std::string returns;
      if (node->kind != Kind::ClassDef) {
        // Only the arguments node's args list is read, and a parameter without an annotation is
        // recorded as "".
        for (const Node* a : node->one(F::args)->get(F::args)) {
          const Node* annotation = a->one(F::annotation);
          params.push_back({a->name, annotation ? unparse(*annotation) : ""});
        }
        if (const Node* r = node->one(F::returns)) returns = unparse(*r);
      }
      defs.push_back({std::string(kind_name(node->kind)), node->name, node->lineno, node->end_lineno,
                      unparse_definition_head(*node), params, returns});
    }
    if (node->kind == Kind::AnnAssign)
      annotations.push_back({node->lineno, unparse(*node->one(F::annotation))});
  }
  out["stmts"] = stmts;
  out["calls"] = calls;
  out["defs"] = defs;
  out["annotations"] = annotations;
  return out;
}

// First difference between two records; null entries of the oracle (its renderer failed) match anything.
std::string first_difference(const Json& expected, const Json& actual, const std::string& where) {
  // Checked first, so a null anywhere in the oracle's record matches whatever this parser has
  // there, even a value of another type.
  if (expected.is_null()) return "";
  if (expected.is_array() && actual.is_array()) {
    // Elements are compared up to the shorter length before the lengths are: expected [1, 2, 3]
    // against [1, 5] reports "[1]: expected 2, found 5", not the count.
    for (std::size_t i = 0; i < std::min(expected.size(), actual.size()); ++i) {
      std::string d = first_difference(expected[i], actual[i], where + "[" + std::to_string(i) + "]");
      if (!d.empty()) return d;
    }
    if (expected.size() != actual.size()) {
      return where + ": " + std::to_string(expected.size()) + " items expected, " +
             std::to_string(actual.size()) + " found";
    }
    return "";
  }
  // Keys that only actual has are ignored.
  if (expected.is_object() && actual.is_object()) {
    for (auto it = expected.begin(); it != expected.end(); ++it) {
      if (!actual.contains(it.key())) return where + "." + it.key() + " missing";
      std::string d = first_difference(it.value(), actual.at(it.key()), where + "." + it.key());
      if (!d.empty()) return d;
    }
    return "";
  }
  if (expected != actual) return where + ": expected " + expected.dump() + ", found " + actual.dump();
  return "";
}

// Sorting before striding makes the sample independent of the directory walk's order: with stride
// 3, files a to g give a, d and g.
std::vector<std::string> sample_files(std::size_t stride) {
  std::vector<std::string> files;
  for (auto it =
           fs::recursive_directory_iterator(stdlib_dir(), fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file() && it->path().extension() == ".py") files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> sample;
  for (std::size_t i = 0; i < files.size(); i += stride) sample.push_back(files[i]);
  return sample;
}

// One oracle process per batch of up to 200 paths, each single-quoted on the command line; its
// whole output is read, then split into one JSON record per non-empty line.
std::vector<Json> run_oracle(const std::vector<std::string>& files) {
  std::vector<Json> records;
  const std::size_t batch = 200;
  for (std::size_t start = 0; start < files.size(); start += batch) {
    std::string command = std::string(ORACLE_PYTHON) + " '" PYSOURCE_ORACLE_SCRIPT "'";
    for (std::size_t i = start; i < std::min(files.size(), start + batch); ++i)
      command += " '" + files[i] + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) continue;
    std::string line;
    char buffer[65536];
    std::string output;
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    pclose(pipe);
    std::istringstream lines(output);
    while (std::getline(lines, line)) {
      if (!line.empty()) records.push_back(Json::parse(line));
    }
  }
  return records;
}

}  // namespace

// Every file by default (seconds for Debian's standard library); NURVEX_PYSOURCE_STRIDE=n takes
// every n-th file of a larger tree.
TEST(Differential, AgreesWithCPythonOnTheStandardLibrary) {
  const std::string probe = std::string(ORACLE_PYTHON) + " -c 'import ast' >/dev/null 2>&1";
  if (!fs::is_directory(stdlib_dir()) || std::system(probe.c_str()) != 0) {
    GTEST_SKIP() << ORACLE_PYTHON << " or " << stdlib_dir() << " not available";
  }
  std::size_t stride = 1;
  // atoi gives 0 for text that is not a number and max raises 0 or less to 1, so
  // NURVEX_PYSOURCE_STRIDE=abc compares every file.
  if (const char* env = std::getenv("NURVEX_PYSOURCE_STRIDE")) stride = std::max(1, std::atoi(env));
  const auto files = sample_files(stride);
  const auto records = run_oracle(files);
  // More than half the sampled files must come back from the oracle, so a run that compares almost
  // nothing fails.
  ASSERT_GT(records.size(), files.size() / 2);

  std::size_t compared = 0;
  std::vector<std::string> failures;
  // Driven by the oracle's records, not the sample: a file with no record is neither compared nor
  // counted.
  for (const Json& expected : records) {
    const std::string path = expected.at("file").get<std::string>();
    // Only the string "other" is skipped; true and false are compared like any other field, so
    // both sides must agree on whether the file parses.
    if (expected.at("error") == "other") continue;  // not UTF-8, or CPython failed outside its grammar
    Json actual = own_record(path);
    ++compared;
    std::string difference = first_difference(expected, actual, "");
    if (!difference.empty() && !is_residual(path)) failures.push_back(path + " " + difference);
  }
  for (const auto& f : failures) std::cout << f << "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << compared << " files differ";
}
