// The vector store on a coding root shared with other stores and processes: nothing lost,
// damaged files kept, write batches across the coding context store and the vector store.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coding/store/coding_context_store.hpp"
#include "coding/vectors/coding_vector_store.hpp"
#include "common/log.hpp"
#include "common/write_batch.hpp"
#include "tests/coding/vectors/store_fixture.hpp"

namespace nurvex::coding::vectors {
namespace {

namespace fs = std::filesystem;
using common::Json;
using store::CodingContextStore;
using namespace std::chrono_literals;

// The hash_id "h_" + name matches the key that ingest gives the vector. For example, "two" gives
// "h_two".
Json chunk(const std::string& name) {
  Json c = Json::object();
  c["hash_id"] = "h_" + name;
  c["content"] = "def " + name + "(): pass";
  c["type"] = "function";
  c["name"] = name;
  c["start_line"] = 1;
  c["end_line"] = 1;
  c["token_count"] = 5;
  c["keywords"] = Json::array({name});
  return c;
}

// What the memory builder does for one file whose chunk was embedded already.
void ingest(CodingContextStore& store, CodingVectorStore& vectors, const std::string& agent,
            const std::string& name) {
  const Json chunks = Json::array({chunk(name)});
  // The vector is {1.0, length of name}. For example, "p0_12" gives {1.0, 5.0}. It is added before
  // the chunk is cached and stored.
  vectors.add_vectors_raw(agent, {{"h_" + name, VectorList{1.0, static_cast<double>(name.size())}}});
  store.cache_chunks(chunks);
  store.store_file_chunks(agent, name + ".py", chunks, "python");
}

class SharedRootTest : public testing::VectorStoreTest {};

// Calls alternate between two pairs of stores on one root. Each store must pick up what the other
// wrote instead of writing back a view that is out of date.
TEST_F(SharedRootTest, StoresTakingTurnsOnOneRootLoseNothing) {
  CodingContextStore s1(root_.string()), s2(root_.string());
  auto v1 = make_store();
  auto v2 = make_store();
  v1.add_vector_raw("a", "h_zero", {0.0, 1.0});
  s2.store_file_chunks("a", "two.py", Json::array({chunk("two")}));
  v2.add_vector_raw("a", "h_two_0", {2.0, 1.0});
  s1.store_file_chunks("a", "one.py", Json::array({chunk("one")}));
  v1.add_vector_raw("a", "h_one_0", {1.0, 1.0});

  CodingContextStore fresh_store(root_.string());
  auto fresh_vectors = make_store();
  // These fresh stores know only what reached disk. The three vectors counted are h_zero, h_two_0
  // and h_one_0.
  EXPECT_EQ(fresh_store.find_symbol_references("a", "two")["total_references"], 1);
  EXPECT_EQ(fresh_store.global_index().at("two"), std::vector<std::string>{"two.py"});
  EXPECT_NE(fresh_vectors.get_vector("a", "h_two_0"), nullptr);
  EXPECT_EQ(fresh_vectors.get_stats("a")["vector_count"], 3);
}

// Two processes ingest 50 files each into one root, at the same time.
TEST_F(SharedRootTest, TwoProcessesIngestingTogetherLoseNothing) {
  constexpr int FILES = 50;
  const struct {
    const char* name;
    bool same_agent;
    bool first_batched;  // as `nurvex index` does, while the other makes single calls
  } cases[] = {{"same agent", true, false},
               {"same agent, one batched", true, true},
               {"two agents", false, false},
               {"two agents, one batched", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The root is cleared for each case so counts from the previous case don't add up. It is then
    // opened once in the parent before any child exists.
    fs::remove_all(root_);
    CodingContextStore(root_.string());
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (int process = 0; process < 2; ++process) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(start[1]);
        char go = 0;
        // The read blocks until the parent closes both ends of the pipe, then returns end-of-file.
        // A read error exits with status 2.
        if (read(start[0], &go, 1) < 0) _exit(2);  // a latch: both start together
        try {
          CodingContextStore store(root_.string());
          auto vectors = make_store();
          // In the two-agent cases, process 1 writes agent "b" and process 0 writes agent "a".
          const std::string agent = c.same_agent || process == 0 ? "a" : "b";
          std::optional<common::WriteBatch> batch;
          if (process == 0 && c.first_batched) {
            batch.emplace(std::vector<common::BatchWriter*>{&store, &vectors}, 2ms);
          }
          for (int i = 0; i < FILES; ++i) {
            ingest(store, vectors, agent, "p" + std::to_string(process) + "_" + std::to_string(i));
          }
          // Process 0's batch spans both of its stores. Its changes reach the files at latest by
          // this commit.
          if (batch) batch->commit();
        } catch (...) {
          // Any exception ends the child with status 1, which the parent's status check reports.
          _exit(1);
        }
        // _exit keeps the child from returning into the test body and the framework, which would
        // otherwise run on as a second copy.
        _exit(0);
      }
      children.push_back(child);
    }
    close(start[0]);
    // Closing the last write end gives both children end-of-file, so they start at the same time.
    close(start[1]);  // opens the latch
    for (const pid_t child : children) {
      int status = -1;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    CodingContextStore store(root_.string());
    auto vectors = make_store();
    std::size_t records = 0, stored_vectors = 0;
    for (const char* agent : {"a", "b"}) {
      records += store._load_agent_data(agent, "file_contexts").size();
      stored_vectors += vectors._load_vectors(agent)->size();
    }
    // The names p0_i and p1_i never collide, so each total is 2 * 50 = 100, whether one agent or
    // two holds them.
    EXPECT_EQ(records, 2u * FILES);
    EXPECT_EQ(stored_vectors, 2u * FILES);
    EXPECT_EQ(store.global_index().size(), 2u * FILES);
    EXPECT_EQ(store._load_chunks().size(), 2u * FILES);
  }
}

TEST_F(SharedRootTest, ADamagedVectorsFileIsKeptBeforeTheFirstChangeReplacesIt) {
  auto store = make_store();
  const fs::path path = store._get_vectors_path("a");
  // A string inside the list makes the file unreadable as vectors.
  write_text(path, R"({"h": [1.0, "broken"]})");
  common::LogCapture capture;
  EXPECT_EQ(store.get_vector("a", "h"), nullptr);
  store.add_vector_raw("a", "g", {2.0});
  // The damaged content is not merged in. The first change writes only the new vector.
  EXPECT_EQ(read_text(path), R"({"g": [2.0]})");
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    // A call to rfind starting at position 0 tests for the prefix.
    if (entry.path().filename().string().rfind("vectors.json.corrupt-", 0) == 0) {
      kept.push_back(entry.path());
    }
  }
  // Exactly one copy of the damaged file is kept, with its bytes unchanged.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_text(kept[0]), R"({"h": [1.0, "broken"]})");
  const auto messages = capture.messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), path.string() + " was damaged and read as empty; it is kept as " +
                                 kept[0].string() + " before being replaced");
}

// single_root gets the same calls without a batch. Its files are the bytes the batch must
// reproduce.
TEST_F(SharedRootTest, ABatchAcrossBothStoresWritesWhatSingleCallsWrite) {
  const fs::path single_root = temp_ / "single";
  {
    CodingContextStore store(single_root.string());
    CodingVectorStore vectors(single_root.string(), testing::unreachable_client());
    // The expression i % 7 repeats names, so f0 through f6 are each ingested two or three times.
    for (int i = 0; i < 20; ++i) ingest(store, vectors, "a", "f" + std::to_string(i % 7));
    // Of the seven vectors, h_f5 stays deleted and h_f3 comes back, which leaves 6.
    vectors.delete_vectors("a", {"h_f3", "h_f5"});
    vectors.add_vector_raw("a", "h_f3", {3.0});
  }
  CodingContextStore store(root_.string());
  auto vectors = make_store();
  {
    common::WriteBatch batch({&store, &vectors}, 1h);
    for (int i = 0; i < 20; ++i) ingest(store, vectors, "a", "f" + std::to_string(i % 7));
    EXPECT_EQ(vectors.delete_vectors("a", {"h_f3", "h_f5"}), 2u);
    vectors.add_vector_raw("a", "h_f3", {3.0});
    // While the batch is open, the vectors file has not been written yet.
    EXPECT_FALSE(fs::exists(vectors._get_vectors_path("a")));
    EXPECT_EQ(vectors.get_stats("a")["vector_count"], 6);  // reads see the batch
  }
  // Once the batch's scope has closed, all three files match the single-call root byte for byte.
  EXPECT_EQ(read_text(vectors._get_vectors_path("a")),
            read_text(single_root / "agents" / "a" / "vectors.json"));
  EXPECT_EQ(read_text(root_ / "chunks.json"), read_text(single_root / "chunks.json"));
  EXPECT_EQ(read_text(root_ / "index" / "global_index.json"),
            read_text(single_root / "index" / "global_index.json"));
}

}  // namespace
}  // namespace nurvex::coding::vectors
