// One coding root shared by several stores: nothing lost, damaged files kept, bad input refused
// before anything is written, dead writers' temporary files swept, and write batches.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/log.hpp"
#include "common/write_batch.hpp"
#include "store_fixture.hpp"

namespace nurvex::coding::store::testing {
namespace {

using namespace std::chrono_literals;

// Several CodingContextStore objects open one root folder and take turns writing to it, and these
// tests check that neither loses the other's writes. They also check that a damaged chunks or
// index file is copied aside with one log message when it is first replaced, and that values
// nested too deep or agent ids too long raise InvalidInputError before any file changes. Opening a
// root must delete temporary files whose writer process has exited. A common::WriteBatch must hold
// writes until commit and still leave the same files as the same calls made one by one, even when
// another writer changes the files meanwhile. The helpers at the top build deep values without
// recursion and blank the run-dependent fields, so that two roots' files can be compared as text.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A value nested `depth` containers deep, built without recursion.
Json nested(int depth) {
  // The loop wraps from the inside out, so depth 0 is the bare number 1 and nested(2) is [[1]].
  Json value = 1;
  for (int level = 0; level < depth; ++level) {
    Json outer = Json::array();
    // Moving the inner value into its new array means no level copies the chain already built
    // below it.
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

// A list of the values, moved in: a list made from braces would copy them, recursively.
Json list_of(Json first, Json second) {
  Json list = Json::array();
  list.push_back(std::move(first));
  list.push_back(std::move(second));
  return list;
}

// The file's text with the values that differ between two runs blanked: the clock, random
// ids and the skeleton text (whose flow-tree nodes have random ids).
std::string without_times(std::string text) {
  // Only string members written as "key": "..." with one space after the colon are matched; each
  // value becomes "T", so "id": "ab12" turns into "id": "T".
  for (const char* key : {"id", "created_at", "last_accessed_at", "file_modified_at",
                          "started_at", "compact_skeleton"}) {
    const std::string opening = std::string("\"") + key + "\": \"";
    for (std::size_t at = text.find(opening); at != std::string::npos;
         at = text.find(opening, at + 1)) {
      const std::size_t start = at + opening.size();
      std::size_t end = text.find('"', start);
      while (text[end - 1] == '\\') end = text.find('"', end + 1);
      text.replace(start, end - start, "T");
    }
  }
  return text;
}

class SharedRootTest : public StoreTest {
 protected:
  // Counts the file_contexts records this store reads back for the agent, with whatever other
  // stores on the root wrote included.
  std::size_t records_of(CodingContextStore& store, const std::string& agent) {
    return store._load_agent_data(agent, "file_contexts").size();
  }
};

TEST_F(SharedRootTest, StoresTakingTurnsOnOneRootLoseNothing) {
  // A second store on the same root, created after the fixture's store and writing between its
  // calls.
  CodingContextStore other(root_.string());
  store().store_file_chunks("a1", "zero.py", Json::array({chunk("zero", "x")}));
  other.store_file_chunks("a1", "two.py", Json::array({chunk("two", "x")}));
  other.cache_chunk(chunk("two", "x"));
  other.record_session_activity("a1", "s", "store", "two.py", 2);
  store().store_file_chunks("a1", "one.py", Json::array({chunk("one", "x")}));
  store().cache_chunk(chunk("one", "x"));
  store().record_session_activity("a1", "s", "store", "one.py", 1);

  // Each store must see the other's writes: three records (zero.py, two.py, one.py), the two
  // cached chunks, and both symbols.
  for (CodingContextStore* reading : {&store(), &other}) {
    const GlobalIndex index = reading->global_index();
    EXPECT_EQ(index.at("two"), std::vector<std::string>{"two.py"});
    EXPECT_EQ(index.at("one"), std::vector<std::string>{"one.py"});
    EXPECT_EQ(records_of(*reading, "a1"), 3u);
    EXPECT_EQ(reading->_load_chunks().size(), 2u);
  }
  CodingContextStore fresh(root_.string());
  // A store opened afterwards sees the symbols zero, two and one.
  EXPECT_EQ(fresh.global_index().size(), 3u);
  EXPECT_EQ(fresh.find_symbol_references("a1", "two")["total_references"], 1);
  const Json sessions = fresh._load_agent_data("a1", "coding_sessions");
  ASSERT_EQ(sessions.size(), 1u);
  // The activity of both stores goes into one session: 2 tokens from the other store plus 1 from
  // this one makes 3, and the files are listed in the order they were recorded.
  EXPECT_EQ(sessions[0]["tokens_stored"], 3);
  EXPECT_EQ(sessions[0]["files_stored"], Json::array({"two.py", "one.py"}));
}

TEST_F(SharedRootTest, DamagedSharedFilesAreKeptBeforeTheFirstWriteReplacesThem) {
  const fs::path index_file = root_ / "index" / "global_index.json";
  // The chunks file is cut off in the middle of its JSON, and the index file parses but is a list
  // where an object belongs.
  write_text(root_ / "chunks.json", "{\"h_f\": {\"content\": ");
  write_text(index_file, "[\"not an index\"]");
  store_ = std::make_unique<CodingContextStore>(root_.string());
  // Reads still see them as empty, and change nothing on disk.
  EXPECT_EQ(store().get_cached_chunk("h_f"), std::nullopt);
  EXPECT_TRUE(store().global_index().empty());
  // The reads made no copy of the damaged index file: its folder still holds only the file itself.
  EXPECT_EQ(names_in(root_ / "index"), std::vector<std::string>{"global_index.json"});

  // Captures the log messages of the two writes that follow, one for each damaged file.
  common::LogCapture capture;
  store().cache_chunk(chunk("g", "y"));
  store()._update_global_index("a.py", {"f"});
  const std::vector<std::string> messages = capture.messages();
  // The first write replaces chunks.json and the second replaces the index, so the messages come
  // in that order.
  ASSERT_EQ(messages.size(), 2u);
  for (const auto& [file, damaged, message] :
       {std::tuple{root_ / "chunks.json", "{\"h_f\": {\"content\": ", messages[0]},
        std::tuple{index_file, "[\"not an index\"]", messages[1]}}) {
    std::vector<std::string> kept;
    for (const std::string& name : names_in(file.parent_path())) {
      // rfind from position 0 tests for a prefix: names that begin with the file's name followed
      // by ".corrupt-".
      if (name.rfind(file.filename().string() + ".corrupt-", 0) == 0) kept.push_back(name);
    }
    ASSERT_EQ(kept.size(), 1u) << file;
    const fs::path kept_path = file.parent_path() / kept[0];
    EXPECT_EQ(read_text(kept_path), damaged);
    EXPECT_EQ(message, file.string() + " was damaged and read as empty; it is kept as " +
                           kept_path.string() + " before being replaced");
  }
  // The replaced chunks file holds only the new chunk, with nothing merged from the damaged text.
  EXPECT_EQ(parse(read_text(root_ / "chunks.json")).size(), 1u);
  EXPECT_EQ(parse(read_text(index_file)), parse(R"({"f": ["a.py"]})"));
  // Once replaced, nothing more is kept.
  store().cache_chunk(chunk("h", "z"));
  // The third write finds a readable file, so it keeps no copy and logs nothing.
  EXPECT_EQ(capture.messages().size(), 2u);
}

TEST_F(SharedRootTest, ValuesNestedDeeperThanTheFilesHoldAreRefusedBeforeAnyWrite) {
  // A chunk member may nest 996 containers: the agent file then nests 1000, all a read accepts.
  Json deepest = chunk("f", "x");
  deepest["extra"] = nested(996);
  store().store_file_chunks("a1", "a.py", Json::array({deepest}));
  CodingContextStore reader(root_.string());
  // A second store reads the deepest value back unchanged, so the file written at that depth is
  // one a read accepts.
  EXPECT_EQ(reader._load_agent_data("a1", "file_contexts")[0]["chunks"][0]["extra"], nested(996));

  // 997 is one level past the limit, and 100000 is far beyond it.
  for (const int depth : {997, 100000}) {
    SCOPED_TRACE(depth);
    Json too_deep = chunk("g", "y");
    too_deep["extra"] = nested(depth);
    try {
      // The bad chunk comes second, so the message names chunk 1, counting from zero, and the
      // valid chunk h before it must not be stored either.
      store().store_file_chunks("a1", "b.py", list_of(chunk("h", "z"), std::move(too_deep)));
      // This line is reached only if the call returned without throwing.
      ADD_FAILURE() << "stored";
    } catch (const InvalidInputError& error) {
      EXPECT_STREQ(error.what(), "chunk 1: member \"extra\" is nested deeper than 996 levels");
    }
  }
  // The registry nests one level less than agent files; 100,000 levels crash no copy.
  Json too_deep = chunk("g", "y");
  too_deep["extra"] = nested(100000);
  // The registry refuses the same value through both the single-chunk and the list entry points.
  EXPECT_THROW(store().cache_chunk(too_deep), InvalidInputError);
  EXPECT_THROW(store().cache_chunks(list_of(chunk("h", "z"), std::move(too_deep))),
               InvalidInputError);
  Json sessions = Json::array();
  sessions.push_back(nested(100000));
  // The depth check also guards direct saves of an agent file, here the sessions file.
  EXPECT_THROW(store()._save_agent_data("a1", "coding_sessions", std::move(sessions)),
               InvalidInputError);
  // Nothing from the refused calls landed: a.py is still the only record, g and h are absent from
  // the index, the registry is still empty because the first part never cached a chunk, and there
  // are still no sessions.
  EXPECT_EQ(store()._load_agent_data("a1", "file_contexts").size(), 1u);
  EXPECT_EQ(store().global_index().count("g"), 0u);
  EXPECT_EQ(store().global_index().count("h"), 0u);
  EXPECT_TRUE(store()._load_chunks().empty());
  EXPECT_EQ(store()._load_agent_data("a1", "coding_sessions"), Json::array());
}

TEST_F(SharedRootTest, AgentIdTooLongForADirectoryIsRefusedBeforeAnyWrite) {
  // 256 bytes is one more than the directory name length allowed, as the error message states.
  const std::string too_long(256, 'a');
  try {
    store().store_file_chunks(too_long, "a.py", Json::array({chunk("f", "x")}));
    ADD_FAILURE() << "stored";
  } catch (const InvalidInputError& error) {
    EXPECT_STREQ(error.what(),
                 "agent id too long: its directory name has 256 bytes, the limit is 255");
  }
  // No index file exists, so the refusal came before any write.
  EXPECT_FALSE(fs::exists(root_ / "index" / "global_index.json"));
  // Reads and session recording refuse the id as well.
  EXPECT_THROW(store()._load_agent_data(too_long, "file_contexts"), InvalidInputError);
  EXPECT_THROW(store().record_session_activity(too_long, "s", "miss", "a.py"), InvalidInputError);
  EXPECT_TRUE(store().list_agents().empty());

  // Exactly 255 bytes is still accepted and shows up as an agent.
  const std::string longest(255, 'a');
  store().store_file_chunks(longest, "a.py", Json::array({chunk("f", "x")}));
  EXPECT_EQ(store().list_agents(), std::vector<std::string>{longest});
}

TEST_F(SharedRootTest, OpeningARootSweepsTemporaryFilesOfDeadWriters) {
  store().store_file_chunks("a1", "a.py", Json::array({chunk("f", "x")}));
  // The child process exits at once; once waitpid has reaped it, its pid belongs to a writer known
  // to have exited.
  const pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  // Temporary files are named "." plus the target file's name, then "." plus the writer's pid, a
  // dash, a token and ".tmp".
  const std::string suffix = "." + std::to_string(dead) + "-5eed.tmp";
  const std::string alive = "." + std::to_string(getpid()) + "-5eed.tmp";
  const fs::path left[] = {root_ / (".chunks.json" + suffix),
                           root_ / "index" / (".global_index.json" + suffix),
                           root_ / "agents" / "a1" / (".file_contexts.json" + suffix),
                           root_ / "agents" / "a1" / (".vectors.json" + suffix)};
  // One leftover file in each kind of place: the root, the index folder and an agent folder.
  for (const fs::path& path : left) write_text(path, std::string(1000, 'x'));
  // A temporary file named after this live process stands for a write still in progress and must
  // survive the sweep.
  write_text(root_ / "agents" / "a1" / (".vectors.json" + alive), "in progress");

  CodingContextStore reopened(root_.string());
  for (const fs::path& path : left) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(root_ / "agents" / "a1" / (".vectors.json" + alive)));
  // The sweep leaves real files alone: the stored record is still found.
  EXPECT_EQ(reopened.retrieve_file_context("a1", "a.py")["status"], "cache_hit");
}

// The same calls, one by one on one root and in a batch on another.
class BatchTest : public SharedRootTest {
 protected:
  // Runs the same call sequence on whichever store it is given, so the per-call root and the
  // batched root receive identical work.
  void run_calls(CodingContextStore& store) {
    const std::string source_path = source("src/a.py", "def f():\n    pass\n");
    store.store_file_chunks("a1", source_path, Json::array({chunk("f", "def f(): pass")}));
    // i % 5 cycles through the names n0 to n4, so each file is stored two or three times (n1 at i
    // = 1, 6 and 11). i % 3 == 0 (i = 0, 3, 6, 9) sends the file to a2, and even i records a
    // retrieve, odd i a store.
    for (int i = 0; i < 12; ++i) {
      const std::string name = "n" + std::to_string(i % 5);
      // The first chunk's token count is i, and the "shared" chunk is the same in every round, so
      // the registry sees it stored again and again.
      const Json chunks = Json::array({chunk(name, "x" + std::to_string(i), 1, i),
                                       chunk("shared", "same", 3)});
      store.cache_chunks(chunks);
      store.store_file_chunks(i % 3 == 0 ? "a2" : "a1", name + ".py", chunks, "python", "s1");
      store.record_session_activity("a1", "s1", i % 2 ? "store" : "retrieve", name + ".py", i);
    }
    EXPECT_EQ(store.retrieve_file_context("a1", "n1.py")["status"], "cache_hit");
    EXPECT_TRUE(store.delete_code_mem("a1", "n2.py"));
    EXPECT_EQ(store.invalidate_with_vectors("a1", "n4.py")["removed"], true);
    // The content ends with a two-byte UTF-8 character, so non-ASCII text goes through both paths.
    store.cache_chunk(chunk("late", "late \xc3\xa9"));
    // The leading "./" gives a path spelled differently from the other stored paths.
    store._update_global_index("./extra.py", {"late", "n1"});
    store._remove_from_global_index("n3.py");
    EXPECT_EQ(store.cleanup_stale_contexts("a2", 1)["removed_count"], 0);
  }

  // Compares the five shared files of a root with those of another root after blanking the
  // run-dependent fields; the empty check keeps two missing files from counting as equal.
  void expect_same_files(const fs::path& root, const fs::path& expected_root) {
    for (const char* file : {"chunks.json", "index/global_index.json",
                             "agents/a1/file_contexts.json", "agents/a1/coding_sessions.json",
                             "agents/a2/file_contexts.json"}) {
      const std::string text = read_text(root / file);
      EXPECT_FALSE(text.empty()) << file;
      EXPECT_TRUE(without_times(text) == without_times(read_text(expected_root / file))) << file;
    }
  }
};

TEST_F(BatchTest, FilesAfterABatchAreThoseOfTheSameCallsOneByOne) {
  run_calls(store());
  const fs::path batch_root = dir_ / "batch_root";
  CodingContextStore batched(batch_root.string());
  {
    // With a one-hour interval no timed flush happens during the test, so only commit writes the
    // held changes.
    common::WriteBatch batch({&batched}, 1h);
    run_calls(batched);
    // Nothing is written before the interval: the files are still the empty first ones.
    EXPECT_EQ(read_text(batch_root / "chunks.json"), "{}");
    EXPECT_FALSE(fs::exists(batch_root / "index" / "global_index.json"));
    EXPECT_EQ(read_text(batch_root / "agents" / "a1" / "file_contexts.json"), "[]");
    batch.commit();
  }
  expect_same_files(batch_root, root_);
  // And the store reads them back as it held them.
  EXPECT_EQ(batched.global_index(), store().global_index());
  // A new store reading the batch root from disk agrees as well, not only the store that held the
  // changes.
  EXPECT_EQ(CodingContextStore(batch_root.string()).global_index(), store().global_index());
}

TEST_F(BatchTest, AZeroIntervalWritesAfterEveryCall) {
  // A zero interval flushes after each call, so a second store sees the write without any commit.
  common::WriteBatch batch({&store()}, 0ms);
  store().store_file_chunks("a1", "a.py", Json::array({chunk("f", "x")}));
  CodingContextStore reader(root_.string());
  EXPECT_EQ(reader.global_index().count("f"), 1u);
  EXPECT_EQ(records_of(reader, "a1"), 1u);
}

TEST_F(BatchTest, OtherWritersAreNeitherBlockedNorLostDuringABatch) {
  CodingContextStore server(root_.string());
  // Only store() is in the batch; server writes straight to disk.
  common::WriteBatch batch({&store()}, 0ms);
  store().store_file_chunks("a1", "a.py", Json::array({chunk("f", "x")}));
  // The batch holds no lock between its flushes: this runs on the same thread.
  server.store_file_chunks("a1", "b.py", Json::array({chunk("g", "y")}));
  server.cache_chunk(chunk("g", "y"));
  // The server finds a.py because the zero interval already flushed it.
  EXPECT_EQ(server.retrieve_file_context("a1", "a.py")["status"], "cache_hit");
  store().store_file_chunks("a1", "c.py", Json::array({chunk("h", "z")}));
  store().cache_chunk(chunk("h", "z"));
  batch.commit();

  CodingContextStore fresh(root_.string());
  // Symbols f, g and h; only g and h were cached, so the registry holds two chunks.
  EXPECT_EQ(fresh.global_index().size(), 3u);
  EXPECT_EQ(fresh._load_chunks().size(), 2u);
  const Json records = fresh._load_agent_data("a1", "file_contexts");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["access_count"], 2);  // the server's retrieval counted
}

TEST_F(BatchTest, ChangesHeldInABatchAreMadeAgainOnWhatOthersWrote) {
  CodingContextStore server(root_.string());
  // With a one-hour interval store()'s changes stay held while the server writes b.py and chunk g
  // to disk.
  common::WriteBatch batch({&store()}, 1h);
  store().store_file_chunks("a1", "a.py", Json::array({chunk("f", "x")}));
  store().cache_chunk(chunk("f", "x"));
  server.store_file_chunks("a1", "b.py", Json::array({chunk("g", "y")}));
  server.cache_chunk(chunk("g", "y"));
  // The commit applies the held changes on top of what the server wrote, so neither writer's
  // records are lost.
  batch.commit();

  CodingContextStore fresh(root_.string());
  EXPECT_EQ(fresh.global_index().size(), 2u);
  EXPECT_EQ(fresh._load_chunks().size(), 2u);
  EXPECT_EQ(records_of(fresh, "a1"), 2u);
}

// Another writer changes every file in the middle of a batch: made again on what it wrote, the
// batch's changes give the files of the same calls made one by one after the other writer's.
TEST_F(BatchTest, ChangesMadeAgainGiveTheFilesOfTheCallsOneByOneAfterTheOtherWriters) {
  // Stores a1/n1.py with different content, so the batch's later store of n1.py must replace it,
  // adds records of its own, and lists ./o.py in the index.
  const auto other_writer = [](CodingContextStore& other) {
    // A file and registry keys that the batch stores too, and some of its own.
    other.store_file_chunks("a1", "n1.py", Json::array({chunk("n1", "theirs", 1, 7)}));
    other.store_file_chunks("a2", "o.py", Json::array({chunk("o", "only theirs")}));
    other.cache_chunks(Json::array({chunk("n1", "theirs"), chunk("o", "only theirs")}));
    other.record_session_activity("a1", "s9", "store", "o.py", 1);
    other._update_global_index("./o.py", {"o", "n1"});
  };
  {
    // The other writer's store is created and destroyed before run_calls, so on root_ the calls
    // simply follow its writes.
    CodingContextStore first(root_.string());
    other_writer(first);
  }
  run_calls(store());

  const fs::path batch_root = dir_ / "batch_root";
  CodingContextStore batched(batch_root.string());
  {
    common::WriteBatch batch({&batched}, 1h);
    run_calls(batched);
    // On the batch root the other writer is opened after the batch's calls and writes to disk
    // while they are still held, so the commit must apply them on top of its files.
    CodingContextStore other(batch_root.string());
    other_writer(other);
    batch.commit();
  }
  expect_same_files(batch_root, root_);
}

}  // namespace
}  // namespace nurvex::coding::store::testing
