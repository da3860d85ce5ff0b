// The conversation tools through `nurvex serve`, as a client sends them: an import stores only
// what add_memory stores, so that every tool reads and counts the same memories, and every path
// that list_dir gives reads the memory it was given for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "tests/host/serve_session.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::host {
namespace {

namespace fs = std::filesystem;
using common::Json;
using ::testing::HasSubstr;
using testing::ToolAnswer;
using testing::ToolCall;

class ConversationServeTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(project_); }

  // One session of `nurvex serve` in the project, without an embedding service.
  std::vector<ToolAnswer> serve(const std::vector<ToolCall>& calls) const {
    tests::support::ProgramRun run;
    run.working_dir = project_;
    run.args = {"serve"};
    run.env["REMOTE_EMBEDDING_URL"] = std::nullopt;
    run.env["EMBEDDING_API_URL"] = std::nullopt;
    run.env["VELMORANT_API_URL"] = std::nullopt;
    run.input = testing::serve_input(calls);
    const auto answers =
        testing::tool_answers(tests::support::run_program(NURVEX_PROGRAM, run).out);
    EXPECT_EQ(answers.size(), calls.size());
    for (const ToolAnswer& answer : answers) EXPECT_FALSE(answer.is_error) << answer.text;
    return answers;
  }

  // How many memories each view counts: get_agent_stats, get_folder_stats, list_memories and the
  // four folders of list_dir.
  std::vector<Json> counts() const {
    std::vector<ToolCall> calls = {
        {"get_agent_stats"}, {"get_folder_stats"}, {"list_memories", {{"limit", -1}}}};
    for (const char* folder : {"episodic", "semantic", "procedural", "working"}) {
      calls.push_back({"list_dir", {{"path", std::string("context/") + folder}}});
    }
    const std::vector<ToolAnswer> answers = serve(calls);
    if (answers.size() != calls.size()) return {};
    std::int64_t listed = 0;
    for (std::size_t i = 3; i < answers.size(); ++i)
      listed += answers[i].result["count"].get<std::int64_t>();
    return {answers[0].result["memories"]["total"], answers[1].result["total_memories"],
            answers[2].result["total"], listed};
  }

  tests::support::TempDir dir_{"nurvex-conversation-serve"};
  fs::path project_ = fs::weakly_canonical(dir_.path()) / "project";
};

ToolCall import_of(const std::string& records_text, const char* mode = "append") {
  return {"import_memories",
          {{"export_data", common::parse_json(R"({"memories": )" + records_text + "}")},
           {"merge_mode", mode}}};
}

// What add_memory refuses, an import refuses too, whole: a type that no folder of list_dir shows
// or counts, and an importance that is not a number from 0 to 1 (NaN and Infinity, which the
// server's reader takes, and 1e400, which it reads as infinite, would be stored as no JSON and
// read back as null). The values add_memory takes are imported, read back and counted alike.
TEST_F(ConversationServeTest, AnImportStoresOnlyWhatAddMemoryTakes) {
  const struct {
    const char* record;
    const char* error;
  } refused[] = {
      {R"({"content": "x", "importance": NaN})", "importance must be a finite number"},
      {R"({"content": "x", "importance": Infinity})", "importance must be a finite number"},
      {R"({"content": "x", "importance": -Infinity})", "importance must be a finite number"},
      {R"({"content": "x", "importance": 1e400})", "importance must be a finite number"},
      {R"({"content": "x", "importance": 1.5})", "importance must be from 0 to 1, not 1.5"},
      {R"({"content": "x", "importance": -0.1})", "importance must be from 0 to 1, not -0.1"},
      {R"({"content": "x", "memory_type": ""})", "memory_type must be one of "},
      {R"({"content": "x", "memory_type": "Semantic"})", "memory_type must be one of "},
      {R"({"content": "x", "memory_type": "../../x"})", "memory_type must be one of "},
  };
  std::vector<ToolCall> calls;
  for (const auto& c : refused) {
    for (const char* mode : {"append", "merge", "replace"}) {
      calls.push_back(import_of(std::string(R"([{"content": "fine"}, )") + c.record + "]", mode));
    }
  }
  const std::vector<ToolAnswer> answers = serve(calls);
  ASSERT_EQ(answers.size(), calls.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(refused[i / 3].record);
    EXPECT_EQ(answers[i].result["status"], "ERROR");
    EXPECT_THAT(answers[i].result["error"].get<std::string>(),
                HasSubstr(std::string("memories[1]: ") + refused[i / 3].error));
  }
  EXPECT_EQ(counts(), (std::vector<Json>{0, 0, 0, 0}));

  const std::vector<ToolAnswer> taken = serve({import_of(R"([
      {"content": "one", "memory_type": "episodic", "importance": 0},
      {"content": "two", "memory_type": "working", "importance": 1},
      {"content": "three", "memory_type": "procedural", "importance": 0.25},
      {"content": "four", "memory_type": null, "importance": null},
      {"content": "five"}])")});
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].result["imported"], 5);
  EXPECT_EQ(counts(), (std::vector<Json>{5, 5, 5, 5}));
  const std::vector<ToolAnswer> exported = serve({{"export_memories"}});
  ASSERT_EQ(exported.size(), 1u);
  Json kept = Json::array();
  for (const Json& memory : exported[0].result["memories"]) {
    kept.push_back({memory["content"], memory["memory_type"], memory["importance"]});
  }
  EXPECT_EQ(kept, (Json{{"one", "episodic", 0},
                        {"two", "working", 1},
                        {"three", "procedural", 0.25},
                        {"four", "semantic", 0.5},
                        {"five", "semantic", 0.5}}));
}

// A path that list_dir gave reads the memory it names, whatever "_", "." or "/" the memory's id
// or creation time holds, and never another memory: here the imported id ab_cd.ef-123456 beside
// a memory whose id is cd.
TEST_F(ConversationServeTest, EveryPathListDirGivesReadsThatMemory) {
  const std::vector<ToolAnswer> listed =
      serve({import_of(R"([
          {"id": "ab_cd.ef-123456", "content": "the first"},
          {"id": "cd", "content": "the second"},
          {"id": "v1.2_final", "content": "the third"},
          {"id": "a/b", "content": "the fourth"},
          {"id": "plain", "content": "the fifth", "created_at": "2024/05/01 10:20"},
          {"id": "100%", "content": "the sixth"}])",
                       "merge"),
             {"add_memory", {{"memories", {{{"lossless_restatement", "made here"}}}}}},
             {"list_dir", {{"path", "context/semantic"}}}});
  ASSERT_EQ(listed.size(), 3u);
  const Json& nodes = listed[2].result["nodes"];
  ASSERT_EQ(nodes.size(), 7u);
  std::vector<ToolCall> reads;
  for (const Json& node : nodes) reads.push_back({"read_file", {{"path", node["path"]}}});
  const std::vector<ToolAnswer> read = serve(reads);
  ASSERT_EQ(read.size(), nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE(nodes[i]["path"].dump());
    ASSERT_EQ(read[i].result["status"], "OK") << read[i].text;
    EXPECT_EQ(common::parse_json(read[i].result["content"].get<std::string>())["id"],
              nodes[i]["id"]);
  }
  // The memory the system made keeps its {created}_{id8}.json name.
  const std::string made = nodes[0]["name"].get<std::string>();
  EXPECT_EQ(made.substr(made.size() - 14),
            "_" + nodes[0]["id"].get<std::string>().substr(0, 8) + ".json");
}

// Kept ids whose first 8 characters begin another memory's id too (note-000001 beside
// note-000002, or beside the id note-000 itself) are listed by their whole id, so that each path
// reads its own memory, also where two memories share their creation time; an id that its first
// 8 characters tell apart keeps the short name. The short name that such ids share reads none of
// them.
TEST_F(ConversationServeTest, KeptIdsThatShareTheirFirst8CharactersAreListedApart) {
  Json records = Json::array();
  for (const char* id : {"note-000001", "note-000002", "note-000", "sameprefix-one",
                         "sameprefix-two", "v1.2_fin-a", "v1.2_fin-b", "alone-in-its-prefix"}) {
    records.push_back({{"id", id}, {"content", id}, {"created_at", "2024-05-01T10:20:30.000001"}});
  }
  records.push_back(
      {{"id", "note-000003"}, {"content", "later"}, {"created_at", "2024-05-02T08:00:00"}});
  const std::vector<ToolAnswer> listed =
      serve({import_of(records.dump(), "merge"), {"list_dir", {{"path", "context/semantic"}}}});
  ASSERT_EQ(listed.size(), 2u);
  const Json& nodes = listed[1].result["nodes"];
  std::map<std::string, std::string> name_of;
  for (const Json& node : nodes) name_of[node["id"].get<std::string>()] = node["name"];
  const std::string at = "2024-05-01T10-20-30_";
  EXPECT_EQ(name_of, (std::map<std::string, std::string>{
                         {"note-000001", at + "note-000001.json"},
                         {"note-000002", at + "note-000002.json"},
                         {"note-000003", "2024-05-02T08-00-00_note-000003.json"},
                         {"note-000", at + "note-000.json"},
                         {"sameprefix-one", at + "sameprefix-one.json"},
                         {"sameprefix-two", at + "sameprefix-two.json"},
                         {"v1.2_fin-a", at + "v1%2E2%5Ffin-a.json"},
                         {"v1.2_fin-b", at + "v1%2E2%5Ffin-b.json"},
                         {"alone-in-its-prefix", at + "alone-in.json"}}));

  std::vector<ToolCall> reads;
  for (const Json& node : nodes) reads.push_back({"read_file", {{"path", node["path"]}}});
  reads.push_back({"read_file", {{"path", "context/semantic/" + at + "samepref.json"}}});
  const std::vector<ToolAnswer> read = serve(reads);
  ASSERT_EQ(read.size(), nodes.size() + 1);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE(nodes[i]["path"].dump());
    ASSERT_EQ(read[i].result["status"], "OK") << read[i].text;
    EXPECT_EQ(common::parse_json(read[i].result["content"].get<std::string>())["id"],
              nodes[i]["id"]);
  }
  EXPECT_EQ(read.back().result, (Json{{"status", "ERROR"}, {"error", "File not found"}}));
}

}  // namespace
}  // namespace nurvex::host
