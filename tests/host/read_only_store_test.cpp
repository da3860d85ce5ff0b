// A store that may only be read, through `nurvex serve`: on a read-only file system, and for a
// user who may only read it. The store is one that was copied or restored: a records file with a
// journal, whose modification time no longer matches its mirror or its journal, so that a file
// changed since (the one the journal held) reads as stale. Every tool that reads answers from
// what is stored; nothing is written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/python.hpp"
#include "fake_embedding_service.hpp"
#include "tests/host/serve_session.hpp"
#include "tests/support/files.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/small_file_system.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::host {
namespace {

namespace fs = std::filesystem;
using common::Json;
using embedding::testing::FakeEmbeddingService;
using embedding::testing::unit_vector_reply;
using testing::ToolAnswer;
using ::testing::HasSubstr;
using ::testing::Not;
using tests::support::ProgramResult;
using tests::support::ProgramRun;
using tests::support::run_program;
using tests::support::SmallFileSystem;
using tests::support::TempDir;
using tests::support::UserIds;

using tests::support::write;

// A module large enough that the records of a few dozen of them pass the size under which a
// records file is always written whole, so that a change goes to its journal.
std::string module_text(int number) {
  std::string text;
  for (int function = 0; function < 12; ++function) {
    const std::string name = "handle_" + std::to_string(number) + "_" + std::to_string(function);
    text += "def " + name + "(request, options=None):\n";
    text += "    \"\"\"Handle one kind of request of module " + std::to_string(number) + ".\"\"\"\n";
    for (int line = 0; line < 8; ++line) {
      text += "    value_" + std::to_string(line) + " = request.get('key_" +
              std::to_string(line) + "', options)\n";
    }
    text += "    return value_0\n\n\n";
  }
  return text;
}

// Every file under the folder with its size and modification time.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> listing(const fs::path& dir) {
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files[entry.path().string()] = {entry.file_size(), entry.last_write_time()};
    }
  }
  return files;
}

// How the store is made one that may only be read.
enum class ReadOnly { FileSystem, User };

class ReadOnlyStoreTest : public ::testing::TestWithParam<ReadOnly> {
 protected:
  void SetUp() override {
    service_.respond_with([](const auto&, std::size_t) { return unit_vector_reply(768); });
    // The user nobody must reach the project.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  }

  ProgramResult nurvex(const std::vector<std::string>& args, const std::string& input = "",
                       std::optional<UserIds> user = std::nullopt) {
    ProgramRun run;
    run.working_dir = project_;
    run.args = args;
    run.input = input;
    run.env["REMOTE_EMBEDDING_URL"] = service_.url();
    run.user = user;
    return run_program(NURVEX_PROGRAM, run);
  }

  std::vector<ToolAnswer> serve(const std::vector<testing::ToolCall>& calls,
                                std::optional<UserIds> user = std::nullopt) {
    last_ = nurvex({"serve"}, testing::serve_input(calls), user);
    EXPECT_EQ(last_.exit_code, 0) << last_.err;
    return testing::tool_answers(last_.out);
  }

  TempDir dir_;
  fs::path project_ = dir_.path() / "project";
  FakeEmbeddingService service_;
  ProgramResult last_;
};

TEST_P(ReadOnlyStoreTest, ReadsAnswerFromWhatIsStoredWhateverTheStateOfItsMirror) {
  std::optional<SmallFileSystem> small;
  std::optional<UserIds> user;
  if (GetParam() == ReadOnly::FileSystem) {
    small.emplace(project_, "64m");
    if (!small->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  } else {
    if (::geteuid() != 0) GTEST_SKIP() << "taking on a user who may only read needs root";
    user = tests::support::unprivileged_user();
  }
  for (int number = 0; number < 40; ++number) {
    write(project_ / "pkg" / ("module_" + std::to_string(number) + ".py"), module_text(number));
  }
  const ProgramResult indexed = nurvex({"index"});
  ASSERT_EQ(indexed.exit_code, 0) << indexed.err;
  std::ofstream(project_ / "pkg" / "module_7.py", std::ios::app)
      << "def changed_later():\n    return 'edited'\n";
  const std::vector<ToolAnswer> delta = serve({{"delta_update", {{"file_path", "pkg/module_7.py"}}}});
  ASSERT_EQ(delta.size(), 1u);
  ASSERT_FALSE(delta[0].is_error) << delta[0].text;
  const fs::path agent = project_ / ".nurvex_coding" / "agents" / "project";
  ASSERT_TRUE(fs::exists(agent / ".file_contexts.json.journal"));
  ASSERT_TRUE(fs::exists(agent / ".file_contexts.json.mirror"));
  // As a copy that does not keep modification times leaves it: its mirror and its journal
  // belong to another version of the file.
  fs::last_write_time(agent / "file_contexts.json",
                      fs::last_write_time(agent / "file_contexts.json") + std::chrono::seconds(5));
  write(project_ / "pkg" / "not_stored.py", "def not_stored():\n    return 0\n");
  if (small) {
    ASSERT_TRUE(small->make_read_only());
  }
  const auto before = listing(project_);

  const std::vector<ToolAnswer> answers = serve(
      {{"summarize_context", {{"file_path", "pkg/module_7.py"}, {"verbosity", "normal"}}},
       {"summarize_context", {{"file_path", "pkg/module_7.py"}}},
       {"summarize_context", {{"file_path", "pkg/module_3.py"}, {"verbosity", "normal"}}},
       {"search_codebase", {{"query", "handle one kind of request"}, {"top_k", 3}}},
       {"cache_stats", Json::object()},
       {"summarize_context", {{"file_path", "pkg/not_stored.py"}}}},
      user);
  ASSERT_EQ(answers.size(), 6u) << last_.out << last_.err;
  for (std::size_t i = 0; i < 5; ++i) EXPECT_FALSE(answers[i].is_error) << i << ": " << answers[i].text;
  // The changed file is summarised as stored, before the change the journal held.
  EXPECT_EQ(answers[0].result["freshness"], "stale");
  EXPECT_EQ(answers[0].result["file"], "module_7.py");
  EXPECT_THAT(common::get_string(answers[1].result, "summary"), HasSubstr("handle_7_0"));
  EXPECT_THAT(common::get_string(answers[1].result, "summary"), Not(HasSubstr("changed_later")));
  EXPECT_EQ(answers[2].result["freshness"], "fresh");
  EXPECT_EQ(answers[3].result["count"], 3);
  EXPECT_EQ(answers[4].result["freshness"]["stale"], 1);
  // A file not stored cannot be stored: the call fails naming the lock.
  EXPECT_TRUE(answers[5].is_error);
  EXPECT_THAT(answers[5].text, HasSubstr("Cannot open the lock file " +
                                         (project_ / ".nurvex_coding" / ".write.lock").string()));
  EXPECT_THAT(last_.err, HasSubstr("answering from what is stored without the lock, and recording "
                                   "nothing"));
  EXPECT_EQ(listing(project_), before) << "nothing is written";
}

INSTANTIATE_TEST_SUITE_P(MayOnlyBeRead, ReadOnlyStoreTest,
                         ::testing::Values(ReadOnly::FileSystem, ReadOnly::User),
                         [](const ::testing::TestParamInfo<ReadOnly>& info) {
                           return info.param == ReadOnly::FileSystem ? "OnAReadOnlyFileSystem"
                                                                     : "ForAUserWhoMayOnlyRead";
                         });

}  // namespace
}  // namespace nurvex::host
