/*
 * Tests CodingVectorStore, which keeps each agent's vectors in one JSON file under agents/ and
 * hands out shared, read-only snapshots and vectors. The root is made absolute at construction,
 * and agent ids are mapped to directory names, several ids possibly to one. The held copy is
 * checked against the file before each use, so stores on one root see and keep each other's
 * writes. Most failed loads and saves are logged and leave memory unchanged, while directory
 * errors and the checked saves throw IoError. Stores are built on the fixture's root_ and temp_
 * paths.
 */
#include "coding/vectors/coding_vector_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <cstdlib>

#include "common/errors.hpp"
#include "common/log.hpp"
#include "tests/coding/vectors/store_fixture.hpp"

namespace nurvex::coding::vectors {
namespace {

namespace fs = std::filesystem;
using testing::VectorStoreTest;

// Copies an entry's data out of a snapshot, or gives an empty list when the hash id is absent.
VectorList values_of(const VectorsSnapshot& vectors, const std::string& hash_id) {
  const auto found = vectors->find(hash_id);
  return found ? VectorList(found->data, found->data + found->size) : VectorList{};
}

// Collects every captured message and fails the test if any is not at Error level.
std::vector<std::string> logged_errors(const common::LogCapture& capture) {
  std::vector<std::string> messages;
  for (const auto& entry : capture.entries()) {
    EXPECT_EQ(entry.level, common::LogLevel::Error);
    messages.push_back(entry.message);
  }
  return messages;
}

TEST_F(VectorStoreTest, ConstructorMakesRootAbsoluteAndTouchesNothing) {
  auto client = testing::unreachable_client();
  CodingVectorStore store(root_.string() + "/./x/..//", client);
  // '.' parts and doubled separators are dropped but '..' stays as written, and no directory is
  // created.
  EXPECT_EQ(store.root_path().string(), root_.string() + "/x/..");  // ".." is not resolved
  EXPECT_EQ(store.embedding_client(), client);
  EXPECT_FALSE(fs::exists(root_));

  const fs::path cwd = fs::current_path();
  fs::create_directories(temp_);
  // Relative and empty roots resolve against the working directory at construction, so it is
  // restored right after, before any check.
  fs::current_path(temp_);
  CodingVectorStore relative("rel", client);
  CodingVectorStore empty("", client);
  fs::current_path(cwd);
  EXPECT_EQ(relative.root_path(), temp_ / "rel");
  EXPECT_EQ(empty.root_path(), temp_);
}

// "link/../root" goes through the link's target, as the coding context store's root does.
TEST_F(VectorStoreTest, ParentPartsAfterALinkAreFollowedOnDisk) {
  fs::create_directories(temp_ / "deep" / "inner");
  fs::create_directory_symlink(temp_ / "deep" / "inner", temp_ / "link");
  CodingVectorStore store((temp_ / "link" / ".." / "root").string(),
                          testing::unreachable_client());
  store.add_vector_raw("a", "h", {1.0});
  EXPECT_TRUE(fs::exists(temp_ / "deep" / "root" / "agents" / "a" / "vectors.json"));
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(VectorStoreTest, PathsFollowSafeAgentId) {
  auto store = make_store();
  const struct {
    std::string agent_id;
    fs::path agent_path;
  } cases[] = {
      {"agent-1_x", root_ / "agents" / "agent-1_x"},
      {"../a b", root_ / "agents" / "___a_b"},
      {"агент/α²", root_ / "agents" / "агент_α²"},
      {"", root_ / "agents"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store._get_agent_path(c.agent_id), c.agent_path) << c.agent_id;
    EXPECT_EQ(store._get_vectors_path(c.agent_id), c.agent_path / "vectors.json") << c.agent_id;
  }
}

TEST_F(VectorStoreTest, WithoutClientUsesTheProcessWideOne) {
  // The process-wide client reads REMOTE_EMBEDDING_URL when made. Resetting it before and after
  // keeps other tests from sharing this one.
  setenv("REMOTE_EMBEDDING_URL", "http://127.0.0.1:1/embed", 1);
  embedding::reset_embedding_client();
  CodingVectorStore first(root_.string());
  CodingVectorStore second((temp_ / "other").string());
  EXPECT_EQ(first.embedding_client(), second.embedding_client());
  ASSERT_TRUE(first.embedding_client()->cache_path().has_value());
  // Both stores share the client made for the first one, whose cache lives under that store's
  // root.
  EXPECT_EQ(*first.embedding_client()->cache_path(), root_ / ".embedding_cache");
  embedding::reset_embedding_client();
}

TEST_F(VectorStoreTest, AgentWithoutFileReadsEmptyAndWritesNothing) {
  auto store = make_store();
  common::LogCapture capture;
  EXPECT_EQ(store.get_vector("a", "h"), nullptr);
  EXPECT_TRUE(store.get_vectors_batch("a", {"h", "i"}).empty());
  EXPECT_EQ(store.get_stats("a").dump(), R"({"agent_id":"a","vector_count":0,"dimension":0})");
  EXPECT_FALSE(store.delete_vector("a", "h"));
  EXPECT_EQ(store.delete_vectors("a", {"h"}), 0u);
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_TRUE(capture.entries().empty());
  // One empty snapshot while the file stays absent, so readers can keep what they made of it.
  const VectorsSnapshot absent = store._load_vectors("a");
  EXPECT_EQ(store._load_vectors("a"), absent);

  // A file that appears later is read.
  write_text(store._get_vectors_path("a"), R"({"h": [1.0]})");
  ASSERT_NE(store.get_vector("a", "h"), nullptr);
  EXPECT_EQ(*store.get_vector("a", "h"), VectorList{1.0});
}

TEST_F(VectorStoreTest, WritesExactBytesAndKeepsOrderOnOverwrite) {
  auto store = make_store();
  store.add_vector_raw("a", "h1", {0.1, 1.0});
  // Vectors are written as one-line JSON with ', ' and ': ' separators and keys in insertion
  // order.
  EXPECT_EQ(read_text(root_ / "agents" / "a" / "vectors.json"), R"({"h1": [0.1, 1.0]})");

  // Numbers keep their shortest form, very small and large values use exponent notation, and NaN
  // is written bare. Overwriting h1 keeps its first place.
  store.add_vector_raw("a", "h2", {1e-05, std::nan("")});
  store.add_vector_raw("a", "h3", {-1e16});
  store.add_vector_raw("a", "h1", {2.0, 0.0001});
  EXPECT_EQ(read_text(store._get_vectors_path("a")),
            R"({"h1": [2.0, 0.0001], "h2": [1e-05, NaN], "h3": [-1e+16]})");

  // A fresh store reads the file back in the same order.
  auto reread = make_store();
  std::vector<std::string> order;
  reread._load_vectors("a")->for_each(
      [&](std::string_view hash_id, const common::FloatList&) { order.emplace_back(hash_id); });
  EXPECT_EQ(order, (std::vector<std::string>{"h1", "h2", "h3"}));
}

TEST_F(VectorStoreTest, StoresACopyAndHandsOutTheStoredVector) {
  auto store = make_store();
  VectorList mine{1.0, 2.0};
  store.add_vector_raw("a", "h", mine);
  // Changing the caller's vector after adding does not reach the stored copy.
  mine[0] = 9.0;
  const StoredVector stored = store.get_vector("a", "h");
  EXPECT_EQ(*stored, (VectorList{1.0, 2.0}));
  // get_vector, the snapshot and get_vectors_batch all give the same stored values.
  EXPECT_EQ(*stored, *store.get_vector("a", "h"));
  EXPECT_EQ(*stored, values_of(store._load_vectors("a"), "h"));
  EXPECT_EQ(*stored, *store.get_vectors_batch("a", {"h"}).at("h"));
}

TEST_F(VectorStoreTest, SnapshotsDoNotChangeWithLaterWrites) {
  auto store = make_store();
  store.add_vector_raw("a", "h1", {1.0});
  const VectorsSnapshot before = store._load_vectors("a");
  store.add_vector_raw("a", "h2", {2.0});
  store.add_vector_raw("a", "h1", {3.0});
  store.delete_vector("a", "h1");
  // The snapshot taken after the first add still holds only h1 with 1.0, while the live data ends
  // with h2 alone.
  ASSERT_EQ(before->size(), 1u);
  EXPECT_EQ(values_of(before, "h1"), VectorList{1.0});
  EXPECT_EQ(store._load_vectors("a")->size(), 1u);
}

TEST_F(VectorStoreTest, NullFileReadsEmptyAndIsNotRewritten) {
  auto store = make_store();
  const fs::path path = store._get_vectors_path("a");
  // A file holding null reads as no vectors and is left as it is until the next change replaces
  // it.
  write_text(path, "null");
  const VectorsSnapshot empty = store._load_vectors("a");
  EXPECT_EQ(empty->size(), 0u);
  EXPECT_EQ(store._load_vectors("a"), empty);  // held while the file is unchanged
  EXPECT_EQ(read_text(path), "null");
  store.add_vector_raw("a", "g", {2.0});
  EXPECT_EQ(read_text(path), R"({"g": [2.0]})");
}

TEST_F(VectorStoreTest, WritesOfOtherStoresAreSeenAndKept) {
  auto mine = make_store();
  auto theirs = make_store();
  mine.add_vector_raw("a", "h_mine", {1.0});
  EXPECT_EQ(mine.get_stats("a")["vector_count"], 1);
  theirs.add_vector_raw("a", "h_theirs", {2.0});
  // The copy held in memory is checked against the file before each use.
  ASSERT_NE(mine.get_vector("a", "h_theirs"), nullptr);
  // Writing after the other store's change keeps its h_theirs entry, in its place between this
  // store's two.
  mine.add_vector_raw("a", "h_mine_2", {3.0});
  EXPECT_EQ(read_text(mine._get_vectors_path("a")),
            R"({"h_mine": [1.0], "h_theirs": [2.0], "h_mine_2": [3.0]})");
}

TEST_F(VectorStoreTest, UnreadableFileIsLoggedOnEveryLoadAndReplacedByTheNextChange) {
  const std::function<void(const fs::path&)> corruptions[] = {
      [](const fs::path& p) { write_text(p, "{not json"); },
      [](const fs::path& p) { write_text(p, "[1.0, 2.0]"); },
      [](const fs::path& p) { write_text(p, R"({"h": "text"})"); },
      [](const fs::path& p) { write_text(p, "{\"h\xff\": [1.0]}"); },
      [](const fs::path& p) { fs::create_directories(p / "inside"); },
  };
  // Each corruption gets its own agent. Bad JSON, a list, a non-array vector, a bad key and a
  // directory all fail to load.
  int n = 0;
  for (const auto& corrupt : corruptions) {
    SCOPED_TRACE(n);
    const std::string agent = "agent" + std::to_string(n++);
    auto store = make_store();
    const fs::path path = store._get_vectors_path(agent);
    corrupt(path);
    {
      common::LogCapture capture;
      EXPECT_EQ(store.get_vector(agent, "h"), nullptr);
      EXPECT_EQ(store.get_stats(agent)["vector_count"], 0);
      const auto messages = logged_errors(capture);
      // get_vector and get_stats each load and each log. A failed load is not held, so two calls
      // give two messages.
      ASSERT_EQ(messages.size(), 2u);
      for (const auto& message : messages) {
        EXPECT_EQ(message.rfind("[CodingVectorStore] Failed to load vectors: ", 0), 0u) << message;
      }
    }
    if (fs::is_directory(path)) continue;  // a directory is not replaced by a file
    // The next add writes a new file holding only its own vector instead of merging with the
    // unreadable one.
    store.add_vector_raw(agent, "new", {1.0});
    EXPECT_EQ(read_text(path), R"({"new": [1.0]})");
  }
}

// A failed save leaves what is held unchanged. It is logged, except by the saves a caller
// answers for (checked): they throw an IoError naming the file and the cause instead.
TEST_F(VectorStoreTest, FailedSaveLogsOrThrowsAndLeavesMemoryUnchanged) {
  const struct {
    const char* name;
    std::function<void(CodingVectorStore&)> change;
    bool checked = false;
  } cases[] = {
      {"add_vector_raw", [](CodingVectorStore& s) { s.add_vector_raw("a", "new", {3.0}); }},
      {"add_vectors_raw",
       [](CodingVectorStore& s) {
         s.add_vectors_raw("a", {{"new", {3.0}}, {"h1", {4.0}}});
       }},
      {"delete_vector", [](CodingVectorStore& s) { EXPECT_FALSE(s.delete_vector("a", "h1")); }},
      {"delete_vectors",
       [](CodingVectorStore& s) {
         EXPECT_EQ(s.delete_vectors("a", {"h1", "h2"}), 0u);
       }},
      {"_save_vectors", [](CodingVectorStore& s) { s._save_vectors("a", AgentVectors{}); }},
      {"add_held_vectors",
       [](CodingVectorStore& s) {
         s.add_held_vectors("a", {{"new", std::make_shared<const VectorList>(VectorList{3.0})}});
       },
       true},
      {"delete_vectors_checked",
       [](CodingVectorStore& s) {
         s.delete_vectors_checked("a", {"h1", "h2"});
       },
       true},
  };
  // Each case starts from an empty root with h1 and h2 stored before the size limit takes effect.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    auto store = make_store();
    store.add_vectors_raw("a", {{"h1", {1.0}}, {"h2", {2.0}}});
    const VectorsSnapshot before = store._load_vectors("a");

    common::LogCapture capture;
    std::string thrown;
    try {
      // Files may hold one byte: every write fails as on a full disk.
      testing::FileSizeLimit limit(1);
      c.change(store);
    } catch (const IoError& error) {
      thrown = error.what();
    }
    const auto messages = logged_errors(capture);
    // Checked changes put the file path and the system's too-large error into the exception and
    // log nothing. The others log one save failure and throw nothing.
    if (c.checked) {
      EXPECT_NE(thrown.find(store._get_vectors_path("a").string()), std::string::npos) << thrown;
      EXPECT_NE(thrown.find("File too large"), std::string::npos) << thrown;
      EXPECT_EQ(messages.size(), 0u);
    } else {
      EXPECT_EQ(thrown, "");
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].rfind("[CodingVectorStore] Failed to save vectors: ", 0), 0u);
    }
    // In every case the held snapshot is the same object as before, so a failed save changes
    // nothing in memory.
    EXPECT_EQ(store._load_vectors("a"), before);
    EXPECT_EQ(store.get_vector("a", "new"), nullptr);
    EXPECT_EQ(*store.get_vector("a", "h1"), VectorList{1.0});
  }
}

// A blocked agents directory throws IoError even from the unchecked adds and _save_vectors, unlike
// a failed file write, which those only log.
TEST_F(VectorStoreTest, DirectoryThatCannotBeMadeReachesTheCaller) {
  auto store = make_store();
  write_text(root_ / "agents", "a file where the agents folder belongs");
  EXPECT_THROW(store.add_vector_raw("a", "h", {1.0}), IoError);
  EXPECT_THROW(store.add_vectors_raw("a", {{"h", {1.0}}}), IoError);
  EXPECT_THROW(store._save_vectors("a", AgentVectors{}), IoError);
}

TEST_F(VectorStoreTest, UnicodeAndEmptyAgentIds) {
  auto store = make_store();
  store.add_vector_raw("агент/α", "h", {1.0});
  // An empty id writes its file straight into agents, and stats report the id as given, not as its
  // directory name.
  store.add_vector_raw("", "e", {2.0});
  EXPECT_EQ(read_text(root_ / "agents" / "агент_α" / "vectors.json"), R"({"h": [1.0]})");
  EXPECT_EQ(read_text(root_ / "agents" / "vectors.json"), R"({"e": [2.0]})");
  EXPECT_EQ(store.get_stats("агент/α").dump(),
            R"({"agent_id":"агент/α","vector_count":1,"dimension":1})");
  EXPECT_EQ(*store.get_vector("", "e"), VectorList{2.0});
}

TEST_F(VectorStoreTest, IdsSharingADirectoryShareOneFile) {
  auto store = make_store();
  store.add_vector_raw("a/b", "h1", {1.0});
  store.add_vector_raw("a_b", "h2", {2.0});
  // a/b, a_b and a b all map to agents/a_b, so they share one file, one snapshot and one set of
  // deletes.
  store.add_vector_raw("a b", "h3", {3.0});
  EXPECT_EQ(read_text(root_ / "agents" / "a_b" / "vectors.json"),
            R"({"h1": [1.0], "h2": [2.0], "h3": [3.0]})");
  EXPECT_EQ(store._load_vectors("a/b"), store._load_vectors("a_b"));
  EXPECT_EQ(store.delete_vectors("a b", {"h1"}), 1u);
  EXPECT_EQ(store.get_vector("a/b", "h1"), nullptr);
}

TEST_F(VectorStoreTest, BatchAddLeavesTheFileAsSingleAddsWould) {
  // The batch repeats new1 and overwrites old2. As with single adds, the last value wins while the
  // first position is kept.
  const std::vector<std::pair<std::string, VectorList>> additions = {
      {"new1", {0.5, 0.25}}, {"old2", {9.0}}, {"new2", {1e-07}}, {"new1", {7.0, 8.0}}};
  auto single = CodingVectorStore((temp_ / "single").string(), testing::unreachable_client());
  auto batch = CodingVectorStore((temp_ / "batch").string(), testing::unreachable_client());
  for (auto* store : {&single, &batch}) {
    store->add_vector_raw("a", "old1", {1.0});
    store->add_vector_raw("a", "old2", {2.0});
  }
  for (const auto& [hash_id, vector] : additions) single.add_vector_raw("a", hash_id, vector);
  batch.add_vectors_raw("a", additions);
  const std::string expected =
      R"({"old1": [1.0], "old2": [9.0], "new1": [7.0, 8.0], "new2": [1e-07]})";
  EXPECT_EQ(read_text(single._get_vectors_path("a")), expected);
  EXPECT_EQ(read_text(batch._get_vectors_path("a")), expected);

  // No vectors: nothing is read or written.
  auto store = make_store();
  write_text(store._get_vectors_path("b"), "{broken");
  common::LogCapture capture;
  // An empty batch returns before loading, so the broken file is neither logged nor rewritten.
  store.add_vectors_raw("b", {});
  EXPECT_TRUE(capture.entries().empty());
  EXPECT_EQ(read_text(store._get_vectors_path("b")), "{broken");
}

TEST_F(VectorStoreTest, ReadsByBatch) {
  auto store = make_store();
  store.add_vectors_raw("a", {{"h1", {1.0}}, {"h2", {2.0}}, {"h3", {3.0}}});
  // The result follows the first request of each id, skips missing ones and lists h3 once.
  const AgentVectors found = store.get_vectors_batch("a", {"h3", "missing", "h1", "h3"});
  std::vector<std::string> ids;
  for (const auto& [hash_id, vector] : found) ids.push_back(hash_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"h3", "h1"}));
}

TEST_F(VectorStoreTest, StatsMeasureTheFirstVector) {
  auto store = make_store();
  // dimension is the length of the first vector in file order, so an empty first vector gives 0
  // until it is deleted.
  store.add_vectors_raw("a", {{"empty", {}}, {"h", {1.0, 2.0}}});
  EXPECT_EQ(store.get_stats("a").dump(), R"({"agent_id":"a","vector_count":2,"dimension":0})");
  store.delete_vector("a", "empty");
  EXPECT_EQ(store.get_stats("a")["dimension"], 2);
}

TEST_F(VectorStoreTest, DeletesRewriteOnlyWhenSomethingWentAway) {
  auto store = make_store();
  store.add_vectors_raw("a", {{"h1", {1.0}}, {"h2", {2.0}}, {"h3", {3.0}}});
  const fs::path path = store._get_vectors_path("a");

  EXPECT_TRUE(store.delete_vector("a", "h2"));
  EXPECT_EQ(read_text(path), R"({"h1": [1.0], "h3": [3.0]})");
  // A second delete of h2 finds nothing and returns false without rewriting.
  EXPECT_FALSE(store.delete_vector("a", "h2"));

  // Another writer's file: unchanged when nothing goes away, kept in what is written.
  const std::string outside = R"({"h1": [1.0], "h3": [3.0], "o": [9.0]})";
  write_text(path, outside);
  // Deletes that remove nothing, or receive an empty list, leave the other writer's file as it is.
  EXPECT_EQ(store.delete_vectors("a", {"x", "y"}), 0u);
  EXPECT_EQ(store.delete_vectors("a", {}), 0u);
  EXPECT_EQ(read_text(path), outside);
  // A repeated id counts once, and the other writer's entry o is kept in what is rewritten.
  EXPECT_EQ(store.delete_vectors("a", {"h1", "x", "h1"}), 1u);
  EXPECT_EQ(read_text(path), R"({"h3": [3.0], "o": [9.0]})");

  // An empty list reads nothing: the corrupt file of another agent is never looked at.
  write_text(store._get_vectors_path("b"), "{broken");
  common::LogCapture capture;
  EXPECT_EQ(store.delete_vectors("b", {}), 0u);
  EXPECT_TRUE(capture.entries().empty());
}

TEST_F(VectorStoreTest, ClearDeletesTheFileAndForgetsTheCopy) {
  auto store = make_store();
  store.add_vector_raw("a", "h", {1.0});
  // Clearing removes vectors.json but keeps the agent directory, and the held copy is dropped too.
  store.clear_vectors("a");
  EXPECT_FALSE(fs::exists(store._get_vectors_path("a")));
  EXPECT_TRUE(fs::is_directory(store._get_agent_path("a")));
  EXPECT_EQ(store.get_vector("a", "h"), nullptr);

  // Without a file only the copy goes: a file written afterwards is read.
  store.add_vector_raw("a", "h", {1.0});
  fs::remove(store._get_vectors_path("a"));
  // With the file already gone, clearing only drops the copy, so a file written later is read
  // afresh.
  store.clear_vectors("a");
  EXPECT_EQ(store.get_vector("a", "h"), nullptr);
  write_text(store._get_vectors_path("a"), R"({"g": [2.0]})");
  EXPECT_NE(store.get_vector("a", "g"), nullptr);

  // A directory where the file belongs is not deleted, empty or not.
  store.add_vector_raw("c", "h", {1.0});
  fs::remove(store._get_vectors_path("c"));
  // A directory at the file path makes clearing throw IoError and stays in place, whether or not
  // it has contents.
  for (const fs::path& inside : {fs::path("inside"), fs::path()}) {
    fs::create_directories(store._get_vectors_path("c") / inside);
    EXPECT_THROW(store.clear_vectors("c"), IoError) << inside;
    EXPECT_TRUE(fs::is_directory(store._get_vectors_path("c")));
    fs::remove_all(store._get_vectors_path("c"));
  }
}

}  // namespace
}  // namespace nurvex::coding::vectors
