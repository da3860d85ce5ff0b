// Stores that earlier versions of the program wrote, or still write, met by this version through
// `nurvex serve` and `nurvex index`: a conversation database moved to this version's schema says
// so once, one of a newer version is refused with the way back, memories that a server of an
// earlier version stores beside this one count in the scores, and a records journal whose file an
// earlier version replaced is said to be lost by the next writer, once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/journal.hpp"
#include "common/json.hpp"
#include "nurvex/memory_store/keyword_query.hpp"
#include "nurvex/memory_store/local_memory_store.hpp"
#include "nurvex/memory_store/sqlite_db.hpp"
#include "tests/host/serve_session.hpp"
#include "tests/nurvex/memory_store/earlier_versions.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::host {
namespace {

namespace fs = std::filesystem;
using common::Json;
using memory_store::Database;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ToolAnswer;
using testing::ToolCall;
using tests::support::ProgramResult;
using tests::support::ProgramRun;

class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(project_); }

  // One run of the program in the project, without an embedding service.
  ProgramResult run(std::vector<std::string> args, const std::string& input = "") const {
    ProgramRun program;
    program.working_dir = project_;
    program.args = std::move(args);
    program.env["REMOTE_EMBEDDING_URL"] = std::nullopt;
    program.env["EMBEDDING_API_URL"] = std::nullopt;
    program.env["VELMORANT_API_URL"] = std::nullopt;
    program.input = input;
    return tests::support::run_program(NURVEX_PROGRAM, program);
  }

  // One session of `nurvex serve`: the answers, and what it said on standard error.
  struct Session {
    std::vector<ToolAnswer> answers;
    std::string err;
  };
  Session serve(const std::vector<ToolCall>& calls) const {
    const ProgramResult result = run({"serve"}, testing::serve_input(calls));
    Session session{testing::tool_answers(result.out), result.err};
    EXPECT_EQ(session.answers.size(), calls.size()) << result.err;
    return session;
  }

  std::size_t count_lines_with(const std::string& err, const std::string& text) const {
    const auto lines = tests::support::lines_of(err);
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(),
        [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

  tests::support::TempDir dir_{"nurvex-upgrade"};
  fs::path project_ = fs::weakly_canonical(dir_.path()) / "project";
  fs::path database_ = project_ / ".nurvex_data" / memory_store::DATABASE_FILE_NAME;
};

ToolCall add_memories(const std::vector<std::string>& facts) {
  Json memories = Json::array();
  for (const std::string& fact : facts) memories.push_back({{"lossless_restatement", fact}});
  return {"add_memory", {{"memories", memories}}};
}

// A server of an earlier version left running after this version moved the database on stores
// memories of the agent that match nothing of the query. They count in the scores all the same:
// search_memory scores as FTS5's own bm25 does over the agent's memories (the only agent here),
// where totals kept by this version's writes alone would make every hit score 0.
TEST_F(UpgradeTest, SearchMemoryCountsTheMemoriesAServerOfAnEarlierVersionStores) {
  const std::vector<std::string> own = {"The zeta release ships on Monday",
                                        "Zeta tests failed twice", "Budget review with Ann"};
  ASSERT_FALSE(serve({add_memories(own)}).answers[0].is_error);
  {
    Database earlier(database_, 1000);
    for (int i = 0; i < 5; ++i) {
      memory_store::testing::add_as_earlier_server(earlier, "project",
                                                   "Lunch note number " + std::to_string(i));
    }
  }

  const Session session = serve({{"search_memory", {{"query", "zeta"}, {"top_k", 10}}}});
  ASSERT_EQ(session.answers.size(), 1u);
  ASSERT_FALSE(session.answers[0].is_error) << session.answers[0].text;
  std::vector<std::pair<std::string, double>> found;
  for (const Json& hit : session.answers[0].result["results"]) {
    found.emplace_back(hit["id"].get<std::string>(), hit["score"].get<double>());
  }
  std::vector<std::pair<std::string, double>> expected;
  Database db(database_, 1000);
  auto query = db.prepare(
      "SELECT m.record, -bm25(memory_fts) AS score FROM memory_fts "
      "JOIN memories m ON m.seq = memory_fts.rowid WHERE memory_fts MATCH ? "
      "ORDER BY score DESC, m.seq DESC");
  query.bind(1, *memory_store::keyword_match_expression("zeta"));
  while (query.step()) {
    expected.emplace_back(common::parse_json(query.column_view(0))["id"].get<std::string>(),
                          query.column_double(1));
  }
  ASSERT_EQ(found.size(), 2u);
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].first, expected[i].first);
    EXPECT_DOUBLE_EQ(found[i].second, expected[i].second) << found[i].first;
    EXPECT_GT(found[i].second, 0.5) << found[i].first;
  }
}

// The first server of this version that opens a database of schema 3 moves it to its own schema
// and says so once, naming the file; the memories stay. The next one says nothing.
TEST_F(UpgradeTest, MovingTheConversationDatabaseToThisSchemaIsSaidOnce) {
  ASSERT_FALSE(serve({add_memories({"kept across the upgrade"})}).answers[0].is_error);
  {
    Database db(database_, 1000);
    memory_store::testing::make_schema(db, 3);
  }
  const std::string said = "Moved the conversation database " + database_.string() +
                           " from schema 3 to schema 4; earlier versions of nurvex can no longer "
                           "open it";
  const Session first = serve({{"list_memories"}, {"get_agent_stats"}});
  EXPECT_EQ(count_lines_with(first.err, said), 1u) << first.err;
  ASSERT_EQ(first.answers.size(), 2u);
  EXPECT_EQ(first.answers[0].result["total"], 1) << first.answers[0].text;

  const Session second = serve({{"list_memories"}});
  EXPECT_THAT(second.err, Not(HasSubstr("Moved the conversation database"))) << second.err;
}

// A database of a newer schema is refused with an answer that names the file and the way back
// (that version's export_memories, this one's import_memories).
TEST_F(UpgradeTest, ADatabaseOfANewerVersionIsRefusedWithTheWayBack) {
  ASSERT_FALSE(serve({add_memories({"made by a newer version"})}).answers[0].is_error);
  {
    Database db(database_, 1000);
    db.exec("PRAGMA user_version = 9");
  }
  const Session session = serve({{"list_memories"}});
  ASSERT_EQ(session.answers.size(), 1u);
  EXPECT_TRUE(session.answers[0].is_error);
  for (const std::string& part :
       {database_.string(), std::string("newer version of nurvex (schema 9"),
        std::string("export_memories"), std::string("import_memories")}) {
    EXPECT_THAT(session.answers[0].text, HasSubstr(part));
  }
}

// An earlier version, which knows no journals, that writes an agent's records whole leaves the
// journal of the changes this version made beside a version of the file it does not extend: those
// changes are gone. Readers say nothing; the next `nurvex index` says so once, naming the file, and
// brings back what is on disk.
TEST_F(UpgradeTest, RecordsAWriterThatKnowsNoJournalsReplacedAreSaidLostOnceAndIndexedAgain) {
  // Records large enough that a change of one file goes to the journal.
  for (int module = 0; module < 120; ++module) {
    std::string text;
    for (int function = 0; function < 6; ++function) {
      const std::string name = std::to_string(module) + "_" + std::to_string(function);
      text += "def func_" + name + "(value):\n    \"\"\"Compute thing " + name +
              ".\"\"\"\n    return value * " + std::to_string(function) + "\n\n\n";
    }
    common::write_file_atomic(project_ / ("mod" + std::to_string(module) + ".py"), text);
  }
  ASSERT_EQ(run({"index", "."}).exit_code, 0);
  common::write_file_atomic(project_ / "mod5.py", common::read_file_bytes(project_ / "mod5.py") +
                                                      "def zanzibar_unique(x):\n    return x\n");
  ASSERT_EQ(run({"index", "."}).exit_code, 0);
  const fs::path records =
      project_ / ".nurvex_coding" / "agents" / "project" / "file_contexts.json";
  ASSERT_TRUE(fs::exists(common::journal_path(records)));
  common::write_file_atomic(records, common::read_file_bytes(records));

  const std::string said = "The changes in the journal of " + records.string() + " are lost";
  const ProgramResult reader = run({"search", "zanzibar"});
  EXPECT_THAT(reader.out, Not(HasSubstr("zanzibar_unique")));
  EXPECT_THAT(reader.err, Not(HasSubstr(said)));
  const ProgramResult writer = run({"index", "."});
  EXPECT_EQ(count_lines_with(writer.err, said), 1u) << writer.err;
  EXPECT_THAT(writer.err, HasSubstr("`nurvex index` brings back what is on disk"));
  EXPECT_THAT(run({"search", "zanzibar"}).out, HasSubstr("zanzibar_unique"));
  EXPECT_THAT(run({"index", "."}).err, Not(HasSubstr("are lost")));
}

}  // namespace
}  // namespace nurvex::host
