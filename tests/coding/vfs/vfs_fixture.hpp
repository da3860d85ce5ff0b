#pragma once
// A coding root in a temporary folder with a folder view over it, record builders, and a
// recording stand-in for the snapshot object store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "coding/store/coding_context_store.hpp"
#include "coding/vfs/coding_file_system.hpp"
#include "common/errors.hpp"
#include "common/json.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::coding::vfs::testing {

namespace fs = std::filesystem;
using common::Json;

// A file context as a client or an older store might have left it: only the given members.
inline Json context(const std::string& id, const std::string& file_name, const Json& language,
                    long long tokens = 0) {
  Json record = Json::object();
  record["file_path"] = "src/" + file_name;
  record["file_name"] = file_name;
  record["language"] = language;
  record["token_estimate"] = tokens;
  record["id"] = id;
  record["created_at"] = "2024-01-02T03:04:05";
  return record;
}

// Records every call; fails the operation named in fail_on.
class RecordingDag : public object_store::MemoryDAG {
 public:
  RecordingDag() : MemoryDAG("unused") {}

  void set_agent(std::string_view agent_id) override { note("set_agent " + std::string(agent_id)); }
  void reset() override { note("reset"); }
  void add(std::string_view content, std::string_view memory_type, double importance,
           const Json& tags, const Json& metadata) override {
    note("add");
    added.push_back(Json{{"content", std::string(content)}, {"memory_type", std::string(memory_type)},
                         {"importance", importance}, {"tags", tags}, {"metadata", metadata}});
  }
  std::string commit(std::string_view message, std::string_view author) override {
    note("commit " + std::string(message) + " by " + std::string(author));
    return commit_result;
  }
  Json log(long long limit) override {
    note("log " + std::to_string(limit));
    return log_result;
  }
  Json export_state(std::string_view sha) override {
    note("export_state " + std::string(sha));
    return export_result;
  }
  Json diff(std::string_view sha_a, std::string_view sha_b) override {
    note("diff " + std::string(sha_a) + " " + std::string(sha_b));
    return diff_result;
  }

  std::vector<std::string> calls;
  Json added = Json::array();
  std::string fail_on;  // e.g. "log"
  std::string commit_result = "c0ffee";
  Json log_result = Json::array();
  Json export_result = Json::object();
  Json diff_result = Json::object();

 private:
  void note(const std::string& call) {
    calls.push_back(call);
    if (!fail_on.empty() && call.rfind(fail_on, 0) == 0) throw Error("object store failed");
  }
};

class VfsTest : public ::testing::Test {
 protected:
  VfsTest() : store_(root_.string()) {}

  // A view whose snapshot store is the real MemoryDAG.
  CodingFileSystem& view() {
    if (!view_) view_ = std::make_unique<CodingFileSystem>(store_);
    return *view_;
  }
  // A view whose snapshot store is a RecordingDag (null: the object store cannot be loaded).
  CodingFileSystem& view_with(std::unique_ptr<RecordingDag> dag) {
    recording_ = dag.get();
    auto shared = std::make_shared<std::unique_ptr<RecordingDag>>(std::move(dag));
    view_ = std::make_unique<CodingFileSystem>(
        store_, [shared](const std::string&) -> std::unique_ptr<object_store::MemoryDAG> {
          return std::move(*shared);
        });
    return *view_;
  }
  CodingFileSystem& view_without_snapshots() {
    view_ = std::make_unique<CodingFileSystem>(
        store_, [](const std::string&) { return std::unique_ptr<object_store::MemoryDAG>(); });
    return *view_;
  }

  void save_contexts(const std::string& agent, const Json& records) {
    store_._save_agent_data(agent, "file_contexts", records);
  }
  void save_sessions(const std::string& agent, const Json& records) {
    store_._save_agent_data(agent, "coding_sessions", records);
  }

  tests::support::TempDir temp_{"nurvex_vfs"};
  const fs::path root_ = temp_.path() / "root";
  coding::store::CodingContextStore store_;
  std::unique_ptr<CodingFileSystem> view_;
  RecordingDag* recording_ = nullptr;
};

}  // namespace nurvex::coding::vfs::testing
