// Threads sharing one store lose no update, also in a write batch beside another store; a
// writer killed mid-way leaves readable files. Run under ThreadSanitizer too (scripts/test-tsan).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/write_batch.hpp"
#include "store_fixture.hpp"

namespace nurvex::coding::store::testing {
namespace {

// Stores the file `name`.py with one chunk, and registers the chunk.
void store_one(CodingContextStore& store, const std::string& name) {
  Json c = chunk(name, "x", 1, 1, "hash_" + name);
  store.store_file_chunks("shared", name + ".py", Json::array({c}));
  store.cache_chunk(c);
}

TEST_F(StoreTest, TwoThreadsStoringDifferentFilesLoseNothing) {
  constexpr int PER_THREAD = 40;
  auto writer = [this](const std::string& prefix) {
    for (int i = 0; i < PER_THREAD; ++i) {
      const std::string name = prefix + std::to_string(i);
      store_one(store(), name);
      store().record_session_activity("shared", prefix, "store", name + ".py", 1);
    }
  };
  std::thread first(writer, "a");
  std::thread second(writer, "b");
  first.join();
  second.join();

  EXPECT_EQ(store()._load_agent_data("shared", "file_contexts").size(), 2u * PER_THREAD);
  EXPECT_EQ(store()._load_chunks().size(), 2u * PER_THREAD);
  EXPECT_EQ(store().global_index().size(), 2u * PER_THREAD);
  Json sessions = store()._load_agent_data("shared", "coding_sessions");
  ASSERT_EQ(sessions.size(), 2u);
  for (auto& session : sessions) EXPECT_EQ(session["tokens_stored"], PER_THREAD);
  // The index file holds what memory holds.
  CodingContextStore reopened(root_.string());
  EXPECT_EQ(reopened.global_index().size(), 2u * PER_THREAD);
}

TEST_F(StoreTest, ThreadsShareABatchWhileAnotherStoreReadsAndWrites) {
  constexpr int PER_THREAD = 20;
  std::atomic<bool> writing{true};
  std::thread server([&] {
    CodingContextStore other(root_.string());
    int round = 0;
    while (writing.load()) {
      other.list_code_mems("shared");
      other.global_index();
      other.record_session_activity("shared", "server", "miss", "x.py");
      ++round;
    }
    EXPECT_GT(round, 0);
  });
  {
    common::WriteBatch batch({&store()}, std::chrono::milliseconds(1));
    auto writer = [this](const std::string& prefix) {
      for (int i = 0; i < PER_THREAD; ++i) {
        store_one(store(), prefix + std::to_string(i));
        store().load_agent_snapshot("shared", "file_contexts");
      }
    };
    std::thread first(writer, "a");
    std::thread second(writer, "b");
    first.join();
    second.join();
    batch.commit();
  }
  writing = false;
  server.join();

  CodingContextStore fresh(root_.string());
  EXPECT_EQ(fresh._load_agent_data("shared", "file_contexts").size(), 2u * PER_THREAD);
  EXPECT_EQ(fresh._load_chunks().size(), 2u * PER_THREAD);
  EXPECT_EQ(fresh.global_index().size(), 2u * PER_THREAD);
  EXPECT_EQ(fresh._load_agent_data("shared", "coding_sessions").size(), 1u);
}

TEST_F(StoreTest, WriterKilledMidWayLeavesThePreviousFileReadable) {
  store().store_file_chunks("a1", "first.py", Json::array({chunk("f", std::string(2000, 'x'))}));
  // The child reports each finished store through a pipe; it is killed during a later one.
  int stores_done[2];
  ASSERT_EQ(pipe(stores_done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(stores_done[0]);
    CodingContextStore writer(root_.string());
    for (int i = 0;; ++i) {
      // Each store after the first of a file changes one of its chunks: the journal takes it as
      // an update of part of the record.
      Json chunks = Json::array();
      for (int c = 0; c < 50; ++c) {
        const std::string mark = c == (i / 5) % 50 ? std::to_string(i) : "";
        chunks.push_back(chunk("f" + std::to_string(c), std::string(4000, 'y') + mark));
      }
      writer.store_file_chunks("a1", "file" + std::to_string(i % 5) + ".py", chunks);
      if (write(stores_done[1], "x", 1) != 1) _exit(1);
    }
  }
  close(stores_done[1]);
  char done[3];
  std::size_t seen = 0;
  while (seen < sizeof done) {
    const ssize_t got = read(stores_done[0], done + seen, sizeof done - seen);
    ASSERT_GT(got, 0);
    seen += static_cast<std::size_t>(got);
  }
  kill(child, SIGKILL);
  close(stores_done[0]);
  int status = 0;
  waitpid(child, &status, 0);

  Json records = store()._load_agent_data("a1", "file_contexts");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0]["file_path"], "first.py");
  // Every record the writer stored is one of its stores whole: fifty chunks, at most one marked.
  for (std::size_t r = 1; r < records.size(); ++r) {
    const Json& stored = records[r]["chunks"];
    ASSERT_EQ(stored.size(), 50u) << r;
    int marked = 0;
    for (const Json& c : stored) {
      const std::string content = c["content"].get<std::string>();
      ASSERT_EQ(content.substr(0, 4000), std::string(4000, 'y'));
      marked += content.size() > 4000 ? 1 : 0;
    }
    EXPECT_LE(marked, 1) << r;
  }
  EXPECT_FALSE(CodingContextStore(root_.string()).global_index().empty());
}

TEST_F(StoreTest, LeftoverTemporaryFileOfACrashedWriteIsHarmless) {
  store().store_file_chunks("a1", "a.py", Json::array({chunk("f", "x")}));
  const fs::path target = agent_file("a1", "file_contexts.json");
  const std::string before = read_text(target);
  // What a writer leaves when it dies after writing its temporary file, before the rename.
  write_text(target.parent_path() / ".file_contexts.json.crashed.tmp", before.substr(0, 40));
  EXPECT_EQ(read_text(target), before);
  EXPECT_EQ(store().retrieve_file_context("a1", "a.py")["status"], "cache_hit");
  store().store_file_chunks("a1", "b.py", Json::array());
  EXPECT_EQ(store()._load_agent_data("a1", "file_contexts").size(), 2u);
  EXPECT_EQ(store().list_agents(), std::vector<std::string>{"a1"});
}

}  // namespace
}  // namespace nurvex::coding::store::testing
