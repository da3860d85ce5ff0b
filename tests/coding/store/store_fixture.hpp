#pragma once
// A fresh coding root in a temporary folder for each test, and small record builders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "coding/store/coding_context_store.hpp"
#include "common/json.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::coding::store::testing {

namespace fs = std::filesystem;
using common::Json;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline Json parse(const std::string& text) { return common::parse_json(text); }

// The keys of an object in their order.
inline std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& member : object.items()) keys.push_back(member.key());
  return keys;
}

// A chunk dictionary with the members the store and the flow tree read.
inline Json chunk(const std::string& name, const std::string& content, int start_line = 1,
                  int token_count = 10, const std::string& hash_id = "") {
  Json c = Json::object();
  c["hash_id"] = hash_id.empty() ? "h_" + name : hash_id;
  c["content"] = content;
  c["type"] = "function";
  c["name"] = name;
  c["start_line"] = start_line;
  c["end_line"] = start_line + 1;
  c["token_count"] = token_count;
  c["keywords"] = Json::array({name});
  return c;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_ / "root";
    store_ = std::make_unique<CodingContextStore>(root_.string());
  }
  void TearDown() override {
    store_.reset();
    // A test may have locked the folder; the clean-up needs it open again.
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
  }

  CodingContextStore& store() { return *store_; }
  // A source file inside the temporary folder; returns its absolute path text.
  std::string source(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    write_text(path, text);
    return path.string();
  }
  fs::path agent_file(const std::string& agent, const std::string& name) {
    return store_->_get_agent_path(agent) / name;
  }

  tests::support::TempDir temp_{"nurvex_store"};
  const fs::path dir_ = temp_.path();
  fs::path root_;
  std::unique_ptr<CodingContextStore> store_;
};

}  // namespace nurvex::coding::store::testing
