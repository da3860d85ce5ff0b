// Write calls that fail as on a full or broken disk (failing_writes.cpp), at every write of an
// operation or an even sample of them, through `nurvex index` and `nurvex serve`: an operation
// that fails says so, naming the file and the cause, and what it leaves lets a retry, or the
// next run, end where an operation that never failed would have. A kill at a write leaves
// nothing that the next write keeps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "coding/store/coding_context_store.hpp"
#include "coding/vectors/coding_vector_store.hpp"
#include "common/json.hpp"
#include "common/python.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "fake_embedding_service.hpp"
#include "tests/host/failing_writes.hpp"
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
using ::testing::AnyOf;
using testing::failures_among;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::ToolAnswer;
using testing::ToolCall;
using testing::WriteFailure;
using tests::support::ProgramResult;
using tests::support::ProgramRun;
using tests::support::run_program;
using tests::support::SmallFileSystem;

constexpr const char* AGENT = "project";  // the project folder's name

using tests::support::write;

// What a coding root holds for the agent, without what differs between two runs that did the
// same (times, record ids, access counts, orders of insertion).
struct StoredState {
  std::map<std::string, Json> files;  // path -> record
  std::set<std::string> chunks;       // the chunk registry's keys
  std::map<std::string, std::set<std::string>> symbols;
  std::map<std::string, std::vector<double>> vectors;

  // The same without the vectors no stored chunk uses (left behind by a call that failed
  // between storing its files and dropping their vectors: they cost room, never a result).
  StoredState without_unused_vectors() const {
    StoredState used = *this;
    used.vectors.clear();
    for (const auto& [path, record] : files) {
      for (const Json& chunk : common::get_array(record, "chunks")) {
        const std::string id = common::get_string(chunk, "hash_id");
        if (const auto found = vectors.find(id); found != vectors.end())
          used.vectors.insert(*found);
      }
    }
    return used;
  }
};

template <typename Value>
std::string detail(const Value&, const Value&) {
  return "";
}

// The members of two records that differ.
std::string detail(const Json& got, const Json& expected) {
  std::string members;
  for (const auto& [key, value] : got.items()) {
    if (common::member_or(expected, key, nullptr) != value) members += " " + key;
  }
  return " in" + members;
}

// What differs between two states, one line per name: "" when nothing does.
template <typename Map>
std::string map_differences(const char* what, const Map& got, const Map& expected) {
  std::string lines;
  for (const auto& [name, value] : got) {
    const auto other = expected.find(name);
    if (other == expected.end()) {
      lines += std::string(what) + " " + name + ": not expected\n";
    } else if (!(other->second == value)) {
      lines += std::string(what) + " " + name + ": differs" + detail(value, other->second) + "\n";
    }
  }
  for (const auto& [name, value] : expected) {
    if (!got.count(name)) lines += std::string(what) + " " + name + ": missing\n";
  }
  return lines;
}

std::string differences(const StoredState& got, const StoredState& expected) {
  std::map<std::string, bool> got_chunks, expected_chunks;
  for (const auto& key : got.chunks) got_chunks[key] = true;
  for (const auto& key : expected.chunks) expected_chunks[key] = true;
  return map_differences("file", got.files, expected.files) +
         map_differences("chunk", got_chunks, expected_chunks) +
         map_differences("symbol", got.symbols, expected.symbols) +
         map_differences("vector", got.vectors, expected.vectors);
}

// The value without the "id" members of its objects.
Json without_ids(Json value) {
  if (value.is_object()) value.erase("id");
  if (value.is_structured()) {
    for (Json& member : value) member = without_ids(std::move(member));
  }
  return value;
}

// A record's flow tree without its node ids, which are random: its index tells how many nodes
// stand for each symbol.
Json comparable_skeleton(const std::string& text) {
  Json skeleton = without_ids(common::parse_json(text));
  if (skeleton.contains("index")) {
    for (Json& nodes : skeleton["index"]) nodes = nodes.size();
  }
  return skeleton;
}

StoredState stored_state(const fs::path& root) {
  StoredState state;
  coding::store::CodingContextStore store(root.string());
  for (Json record : store._load_agent_data(AGENT, "file_contexts")) {
    for (const char* changing :
         {"id", "last_accessed_at", "file_modified_at", "created_at", "access_count"}) {
      record.erase(changing);
    }
    record["compact_skeleton"] =
        comparable_skeleton(common::get_string(record, "compact_skeleton"));
    const std::string path = common::get_string(record, "file_path");
    state.files[path] = std::move(record);
  }
  for (const auto& [key, entry] : store._load_chunks()) state.chunks.insert(key);
  for (const auto& [symbol, paths] : store.global_index()) {
    state.symbols[symbol] = std::set<std::string>(paths.begin(), paths.end());
  }
  embedding::ClientSettings settings;
  settings.api_url = "http://127.0.0.1:1/embed";
  settings.cache_embeddings = false;
  coding::vectors::CodingVectorStore vectors(
      root.string(), std::make_shared<embedding::RemoteEmbeddingClient>(std::move(settings)));
  vectors._load_vectors(AGENT)->for_each([&](std::string_view name, const common::FloatList& list) {
    state.vectors[std::string(name)] = std::vector<double>(list.data, list.data + list.size);
  });
  return state;
}

class FailedWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = fs::weakly_canonical(dir_.path()) / AGENT;
    coding_root_ = project_ / ".nurvex_coding";
    data_root_ = project_ / ".nurvex_data";
    fs::create_directories(project_);
    service_.respond_with([](const embedding::testing::RecordedRequest& request, std::size_t) {
      return embedding::testing::hashed_vector_reply(request.body, 8);
    });
  }

  ProgramRun run_of(std::vector<std::string> args, const WriteFailure& failure,
                    const fs::path& failing_folder, const fs::path& count_file = {}) const {
    ProgramRun run;
    run.working_dir = project_;
    run.args = std::move(args);
    run.env["REMOTE_EMBEDDING_URL"] = service_.url();
    if (!failing_folder.empty()) testing::inject(run, failing_folder, failure, count_file);
    return run;
  }

  ProgramResult nurvex(std::vector<std::string> args, const WriteFailure& failure = {},
                       const fs::path& failing_folder = {}) const {
    return run_program(NURVEX_PROGRAM, run_of(std::move(args), failure, failing_folder));
  }

  std::vector<ToolAnswer> serve(const std::vector<ToolCall>& calls,
                                const WriteFailure& failure = {},
                                const fs::path& failing_folder = {},
                                const std::vector<std::string>& options = {}) const {
    std::vector<std::string> args = {"serve"};
    args.insert(args.end(), options.begin(), options.end());
    ProgramRun run = run_of(std::move(args), failure, failing_folder);
    run.input = testing::serve_input(calls);
    return testing::tool_answers(run_program(NURVEX_PROGRAM, run).out);
  }

  // How many calls the failures can hit when the program runs so.
  long counted_writes(std::vector<std::string> args, const std::string& input,
                      const fs::path& folder) const {
    const fs::path count_file = dir_.path() / "count";
    ProgramRun run = run_of(std::move(args), {}, folder, count_file);
    run.input = input;
    const ProgramResult result = run_program(NURVEX_PROGRAM, run);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return std::stol(tests::support::read_whole_file(count_file));
  }

  // A copy that keeps every file's modification time, as the store's journals need.
  void copy_folder(const fs::path& from, const fs::path& to) const {
    fs::remove_all(to);
    ProgramRun run;
    run.args = {"-a", from.string(), to.string()};
    const ProgramResult copied = run_program("/bin/cp", run);
    ASSERT_EQ(copied.exit_code, 0) << copied.err;
  }

  // The project as first indexed, kept aside in `saved` (its coding root).
  void index_first_version(const fs::path& saved) {
    write(project_ / "config.py",
          "def load_config(path):\n    return open(path).read()\n\n"
          "def save_config(path, text):\n    open(path, 'w').write(text)\n");
    write(project_ / "server.py", "def start_server(port):\n    return port\n");
    write(project_ / "notes.txt", "Deployment notes for the team.\n");
    const ProgramResult indexed = nurvex({"index"});
    ASSERT_EQ(indexed.exit_code, 0) << indexed.err;
    copy_folder(coding_root_, saved);
  }

  // The second version: one file changed, one added, one deleted.
  void edit_project() {
    write(project_ / "config.py",
          "def load_config(path):\n    return open(path).read()\n\n"
          "def reset_config(path):\n    open(path, 'w').write('')\n");
    write(project_ / "util.py",
          "class Cache:\n    def get(self, key):\n        return None\n\n"
          "def clamp(value, low, high):\n    return max(low, min(value, high))\n");
    fs::remove(project_ / "server.py");
  }

  // The agent's memories as a new server counts them; null when it cannot.
  Json stored_memories(const std::vector<std::string>& options = {}) const {
    const std::vector<ToolAnswer> answers = serve({{"get_agent_stats"}}, {}, {}, options);
    EXPECT_EQ(answers.size(), 1u);
    if (answers.empty() || answers[0].is_error) return nullptr;
    return answers[0].result["memories"]["total"];
  }

  // Whether a failure's message says what failed and why.
  static void expect_names_file_and_cause(const std::string& message, const fs::path& folder,
                                          const WriteFailure& failure) {
    EXPECT_THAT(message, HasSubstr(folder.string())) << failure.label();
    // SQLite words a full disk its own way.
    EXPECT_THAT(message, AnyOf(HasSubstr(failure.cause()), HasSubstr("database or disk is full")))
        << failure.label();
  }

  tests::support::TempDir dir_{"nurvex-failed-writes"};
  fs::path project_;
  fs::path coding_root_;
  fs::path data_root_;
  FakeEmbeddingService service_;
};

// A run that fails part-way exits 1 naming the file and the cause; the next run stores what the
// failed one did not, so that the store ends as one run without failures leaves it: the symbol
// index and the chunk registry hold the new files although their records may have been written.
TEST_F(FailedWritesTest, IndexThatFailsPartWayIsCompletedByTheNextRun) {
  const fs::path saved = dir_.path() / "saved";
  index_first_version(saved);
  edit_project();
  ASSERT_EQ(nurvex({"index"}).exit_code, 0);
  const StoredState reference = stored_state(coding_root_);
  ASSERT_EQ(reference.files.count("util.py"), 1u);
  ASSERT_EQ(reference.symbols.count("clamp"), 1u);

  copy_folder(saved, coding_root_);
  const long count = counted_writes({"index"}, "", coding_root_);
  ASSERT_GT(count, 10);
  for (const WriteFailure& failure : failures_among(count, 80)) {
    copy_folder(saved, coding_root_);
    const ProgramResult failed = nurvex({"index"}, failure, coding_root_);
    ASSERT_EQ(failed.signal, 0) << failure.label();
    if (failed.exit_code != 0) {
      EXPECT_EQ(failed.exit_code, 1) << failure.label();
      expect_names_file_and_cause(failed.err, coding_root_, failure);
    }
    const ProgramResult next = nurvex({"index"});
    ASSERT_EQ(next.exit_code, 0) << failure.label() << "\n" << next.err;
    EXPECT_EQ(differences(stored_state(coding_root_), reference), "") << failure.label();
  }
}

// A coding tool call whose write fails (the vectors' included) answers an error naming the file
// and the cause, never its usual success; a success holds everything it says; a retry ends where
// a call that never failed ends, but for the unused vectors a failed call may leave behind.
TEST_F(FailedWritesTest, CodingCallThatFailsAnswersAnErrorAndARetryCompletesIt) {
  const fs::path saved = dir_.path() / "saved";
  index_first_version(saved);
  edit_project();
  const struct {
    const char* label;
    ToolCall call;
    const char* success;  // the "status" of its success, or "" for index_file's receipt
  } cases[] = {
      {"index_file", {"index_file", {{"file_path", "util.py"}}}, ""},
      {"delta_update", {"delta_update", {{"file_path", "config.py"}}}, "delta_applied"},
      {"invalidate_cache all", {"invalidate_cache", {{"scope", "all"}}}, "invalidated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    copy_folder(saved, coding_root_);
    const std::vector<ToolAnswer> clean = serve({c.call});
    ASSERT_EQ(clean.size(), 1u);
    ASSERT_FALSE(clean[0].is_error) << clean[0].text;
    const StoredState reference = stored_state(coding_root_);

    copy_folder(saved, coding_root_);
    const long count = counted_writes({"serve"}, testing::serve_input({c.call}), coding_root_);
    ASSERT_GT(count, 3);
    for (const WriteFailure& failure : failures_among(count, 40)) {
      copy_folder(saved, coding_root_);
      const std::vector<ToolAnswer> answers = serve({c.call}, failure, coding_root_);
      ASSERT_EQ(answers.size(), 1u) << failure.label();
      if (answers[0].is_error) {
        expect_names_file_and_cause(answers[0].text, coding_root_, failure);
      } else {
        EXPECT_EQ(common::get_string(answers[0].result, "status"), c.success) << failure.label();
        EXPECT_EQ(differences(stored_state(coding_root_), reference), "") << failure.label();
      }
      const std::vector<ToolAnswer> retried = serve({c.call});
      ASSERT_EQ(retried.size(), 1u);
      EXPECT_FALSE(retried[0].is_error) << failure.label() << ": " << retried[0].text;
      EXPECT_EQ(differences(stored_state(coding_root_).without_unused_vectors(),
                            reference.without_unused_vectors()),
                "")
          << failure.label();
    }
  }
}

// The temporary files under the folder and its folders, by name.
std::set<std::string> temporary_files(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".") && name.ends_with(".tmp")) names.insert(entry.path().string());
  }
  return names;
}

// A snapshot killed while it writes an object leaves the object's temporary file; the next
// snapshot (here the same one again, writing the same objects) removes it, as its writer no
// longer runs, while the temporary file of a writer that still runs stays.
TEST_F(FailedWritesTest, SnapshotKilledWhileWritingAnObjectLeavesNothingForTheNextToKeep) {
  write(project_ / "config.py", "def load_config(path):\n    return open(path).read()\n");
  write(project_ / "server.py", "def start_server(port):\n    return port\n");
  ASSERT_EQ(nurvex({"index"}).exit_code, 0);
  const fs::path objects = coding_root_ / ".nurvex" / "objects";
  const ToolCall snapshot{"create_snapshot", {{"message", "before the change"}}};

  // The kill comes at the first object's sync: written, not yet renamed into place.
  ProgramRun killed = run_of({"serve"}, {.at = 2, .kill = true}, objects);
  killed.input = testing::serve_input({snapshot});
  const ProgramResult result = run_program(NURVEX_PROGRAM, killed);
  ASSERT_EQ(result.signal, SIGKILL) << result.err;
  const std::set<std::string> left = temporary_files(objects);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_THAT(*left.begin(),
              MatchesRegex(".*/[0-9a-f]{2}/\\.[0-9a-f]{62}\\.[0-9]+-[0-9a-f]+\\.tmp"));

  // One of a writer that still runs (this test) beside it.
  const fs::path live = fs::path(*left.begin()).parent_path() /
                        ("." + std::string(62, 'a') + "." + std::to_string(::getpid()) + "-1f.tmp");
  write(live, "{}");
  const std::vector<ToolAnswer> again = serve({snapshot});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_FALSE(again[0].is_error) << again[0].text;
  EXPECT_EQ(common::get_string(again[0].result, "status"), "ok") << again[0].text;
  EXPECT_EQ(temporary_files(objects), std::set<std::string>{live.string()});
}

class FailedImportTest : public FailedWritesTest {
 protected:
  static constexpr int MEMORIES = 200;

  void SetUp() override {
    FailedWritesTest::SetUp();
    Json memories = Json::array();
    for (int i = 0; i < MEMORIES; ++i) {
      Json memory = Json::object();
      memory["content"] =
          "Fact " + std::to_string(i) + " about deploying service " + std::to_string(i % 7);
      memories.push_back(std::move(memory));
    }
    import_.arguments["export_data"] = Json::object();
    import_.arguments["export_data"]["memories"] = std::move(memories);
  }

  ToolCall import_{"import_memories"};
};

// An import is all or nothing, and its answer says which: after an error answer (naming the
// database file and the cause) none of its memories is stored, and a retry stores them once.
TEST_F(FailedImportTest, ImportThatFailsStoresNothingAndARetryStoresItOnce) {
  const long count = counted_writes({"serve"}, testing::serve_input({import_}), data_root_);
  ASSERT_GT(count, 100);
  for (const WriteFailure& failure : failures_among(count, 60)) {
    fs::remove_all(data_root_);
    const std::vector<ToolAnswer> answers = serve({import_}, failure, data_root_);
    ASSERT_EQ(answers.size(), 1u) << failure.label();
    if (answers[0].is_error) {
      expect_names_file_and_cause(answers[0].text, data_root_ / "memory_store.db", failure);
      EXPECT_EQ(stored_memories(), 0) << failure.label();
      const std::vector<ToolAnswer> retried = serve({import_});
      ASSERT_EQ(retried.size(), 1u);
      EXPECT_FALSE(retried[0].is_error) << failure.label() << ": " << retried[0].text;
    } else {
      EXPECT_EQ(common::get_string(answers[0].result, "status"), "OK") << failure.label();
    }
    EXPECT_EQ(stored_memories(), MEMORIES) << failure.label();
  }
}

class FailedAddMemoryTest : public FailedWritesTest {
 protected:
  static constexpr int MEMORIES = 10;

  void SetUp() override {
    FailedWritesTest::SetUp();
    Json memories = Json::array();
    for (int i = 0; i < MEMORIES; ++i) {
      memories.push_back({{"lossless_restatement", "Release " + std::to_string(i) +
                                                       " of the service went out on a Monday"}});
    }
    add_.arguments["memories"] = std::move(memories);
    // The database is there before the call, as it is for an agent that has worked before.
    EXPECT_EQ(stored_memories(), 0);
    copy_folder(data_root_, saved_);
    count_ = counted_writes({"serve"}, testing::serve_input({add_}), data_root_);
  }

  ToolCall add_{"add_memory"};
  fs::path saved_ = dir_.path() / "saved";
  long count_ = 0;
};

// One add_memory call stores all of its memories or none, as an import does, and its answer
// says which: after an error answer (naming the database file and the cause) none is stored and
// a retry stores each once; after an answer with their ids every one is stored.
TEST_F(FailedAddMemoryTest, ACallThatFailsStoresNoneOfItsMemoriesAndARetryStoresThemOnce) {
  ASSERT_GT(count_, 3);
  for (const WriteFailure& failure : failures_among(count_, 200)) {
    copy_folder(saved_, data_root_);
    const std::vector<ToolAnswer> answers = serve({add_}, failure, data_root_);
    ASSERT_EQ(answers.size(), 1u) << failure.label();
    if (answers[0].is_error) {
      expect_names_file_and_cause(answers[0].text, data_root_ / "memory_store.db", failure);
      EXPECT_EQ(stored_memories(), 0) << failure.label();
      const std::vector<ToolAnswer> retried = serve({add_});
      ASSERT_EQ(retried.size(), 1u);
      EXPECT_FALSE(retried[0].is_error) << failure.label() << ": " << retried[0].text;
    } else {
      EXPECT_EQ(answers[0].result["entry_ids"].size(), std::size_t{MEMORIES}) << failure.label();
    }
    EXPECT_EQ(stored_memories(), MEMORIES) << failure.label();
  }
}

// Killed at any write of the call, the server leaves all of the call's memories or none; an
// answer it gave before it died holds, and a retry of a call that left none stores each once.
TEST_F(FailedAddMemoryTest, ACallKilledAtAnyWriteLeavesAllOfItsMemoriesOrNone) {
  ASSERT_GT(count_, 3);
  for (long at = 1; at <= count_; ++at) {
    const WriteFailure kill{.at = at, .kill = true};
    copy_folder(saved_, data_root_);
    const std::vector<ToolAnswer> answers = serve({add_}, kill, data_root_);
    const Json stored = stored_memories();
    if (!answers.empty()) {
      EXPECT_FALSE(answers[0].is_error) << kill.label() << ": " << answers[0].text;
      EXPECT_EQ(stored, MEMORIES) << kill.label();
      continue;
    }
    ASSERT_TRUE(stored == 0 || stored == MEMORIES) << kill.label() << ": " << stored;
    if (stored == 0) {
      const std::vector<ToolAnswer> retried = serve({add_});
      ASSERT_EQ(retried.size(), 1u);
      EXPECT_FALSE(retried[0].is_error) << kill.label() << ": " << retried[0].text;
      EXPECT_EQ(stored_memories(), MEMORIES) << kill.label();
    }
  }
}

// The same on a file system that is really full: the import fails as a whole, saying so, and
// once there is room again a retry stores every memory once.
TEST_F(FailedImportTest, ImportOnAFullFileSystemStoresNothingUntilThereIsRoom) {
  const SmallFileSystem small(dir_.path() / "small", "4m");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  const fs::path data_root = dir_.path() / "small" / "data";
  const std::vector<std::string> options = {"--data-root", data_root.string()};
  ASSERT_EQ(stored_memories(options), 0);  // the database is made while there is room

  // Room to open the database (its log index takes 32 KiB), not for the import.
  small.fill_but(96 << 10);
  const std::vector<ToolAnswer> full = serve({import_}, {}, {}, options);
  ASSERT_EQ(full.size(), 1u);
  EXPECT_TRUE(full[0].is_error) << full[0].text;
  EXPECT_THAT(full[0].text, HasSubstr((data_root / "memory_store.db").string()));
  EXPECT_THAT(full[0].text,
              AnyOf(HasSubstr("database or disk is full"), HasSubstr("No space left on device")));
  EXPECT_EQ(stored_memories(options), 0);

  small.empty();
  const std::vector<ToolAnswer> retried = serve({import_}, {}, {}, options);
  ASSERT_EQ(retried.size(), 1u);
  EXPECT_FALSE(retried[0].is_error) << retried[0].text;
  EXPECT_EQ(stored_memories(options), MEMORIES);
}

}  // namespace
}  // namespace nurvex::host
