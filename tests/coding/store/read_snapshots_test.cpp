// Parsed files kept between reads: a kept snapshot must always be what a fresh read gives.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "common/errors.hpp"
#include "store_fixture.hpp"

namespace nurvex::coding::store::testing {
namespace {

// Equal including the kind of every number (a fresh read has unsigned non-negative integers)
// and the order of keys and the sign of zeros and NaNs.
bool same_as_read(const Json& a, const Json& b) {
  // Different kinds fail here, so a signed integer 5 does not match the unsigned 5 that a fresh
  // read gives.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::number_float: {
      const double x = a.get<double>(), y = b.get<double>();
      // Sign is checked first because -0.0 == 0.0 holds and a NaN compares unequal to everything.
      if (std::signbit(x) != std::signbit(y)) return false;
      // Two NaNs of the same sign count as equal, since a NaN never equals itself.
      return std::isnan(x) ? std::isnan(y) : x == y;
    }
    case Json::value_t::array:
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_as_read(a[i], b[i])) return false;
      }
      return true;
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      // Both objects are walked in step, so key order matters; the equal sizes keep y inside b.
      for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x.key() != y.key() || !same_as_read(x.value(), y.value())) return false;
      }
      return true;
    }
    default:
      // Strings, booleans, nulls, integers of one kind and binary values are compared with ==.
      return a == b;
  }
}

// Replaces the file as the store's writers do: a new file renamed over it.
void replace_file(const fs::path& path, const std::string& text) {
  // The temporary file sits beside the target, so the rename replaces it in one step with a new
  // file, and readers see either the old text or the new text.
  const fs::path temp = path.string() + ".new";
  write_text(temp, text);
  fs::rename(temp, path);
}

class ReadSnapshotsTest : public StoreTest {
 protected:
  fs::path contexts_file(const std::string& agent = "a1") {
    return agent_file(agent, "file_contexts.json");
  }
  // The file's text is parsed with no kept snapshot involved, so it serves as the reference.
  Json fresh_read(const fs::path& path) { return parse(read_text(path)); }
};

TEST_F(ReadSnapshotsTest, KeptSnapshotIsWhatAFreshReadGives) {
  Json odd_keys = Json::object();  // a repeated key reads back once, with the last value
  // Calling emplace_back on object_t adds "k" a second time without the usual lookup by key.
  odd_keys.get_ref<Json::object_t&>().emplace_back("k", 1);
  odd_keys.get_ref<Json::object_t&>().emplace_back("k", 2);
  const struct {
    const char* name;
    Json records;
  } cases[] = {
      {"numbers", Json::array({Json{{"zero", 0},
                                    {"int", 5},
                                    {"negative", -3},
                                    {"unsigned", std::numeric_limits<std::uint64_t>::max()},
                                    {"float", 1.0},
                                    {"negative zero", -0.0},
                                    {"tenth", 0.1},
                                    {"big", 1e16},
                                    {"nan", -std::numeric_limits<double>::quiet_NaN()},
                                    {"inf", -std::numeric_limits<double>::infinity()}}})},
      {"texts", Json::array({Json{{"caf\xc3\xa9", "\xf0\x9f\x98\x80 \"q\"\n\t\x01"},
                                  {"nul", std::string("a\0b", 3)}}})},
      {"nesting", Json::array({Json{{"a", Json::array({Json::object(), Json::array(), nullptr,
                                                       true, Json{{"b", {1, -1}}}})}},
                               Json::object()})},
      {"not UTF-8", Json::array({Json{{"bad", "x\xff\xfey"}}})},
      {"repeated key", Json::array({odd_keys})},
      {"binary", Json::array({Json{{"bytes", Json::binary({1, 2})}}})},
      {"not records", Json::array({1, 2})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json moved = c.records;
    // The first pass saves from a const value and the second moves a copy, so the copying save and
    // the moving save are both checked.
    for (int form = 0; form < 2; ++form) {
      if (form == 0) {
        store()._save_agent_data("a1", "file_contexts", c.records);
      } else {
        store()._save_agent_data("a1", "file_contexts", std::move(moved));
      }
      // The reference is what the writer put on disk, not the value saved, so cases such as "not
      // UTF-8" and "binary" are judged by what they became.
      const Json expected = fresh_read(contexts_file());
      // A top level that is not an array, or a first element that is not an object, must be
      // refused. For example, "not records" [1, 2] has a number at [0] and throws; an empty array
      // passes.
      if (!expected.is_array() || (!expected.empty() && !expected[0].is_object())) {
        EXPECT_THROW(store().load_agent_snapshot("a1", "file_contexts"), CorruptFileError);
        continue;
      }
      const AgentDataSnapshot first = store().load_agent_snapshot("a1", "file_contexts");
      // The first load fills the kept snapshot and the second may be answered from it; both must
      // match a fresh read.
      const AgentDataSnapshot second = store().load_agent_snapshot("a1", "file_contexts");
      EXPECT_TRUE(same_as_read(*first, expected)) << common::dump_json(*first);
      EXPECT_TRUE(same_as_read(*second, expected));
      EXPECT_TRUE(same_as_read(store()._load_agent_data("a1", "file_contexts"), expected));
      // A second store on the same root keeps snapshots of its own, so it reads the file itself.
      CodingContextStore other(root_.string());
      EXPECT_TRUE(same_as_read(*other.load_agent_snapshot("a1", "file_contexts"), expected));
    }
  }
}

TEST_F(ReadSnapshotsTest, UnchangedFileIsParsedOnce) {
  store()._ensure_agent("a1");
  // The file is written by hand instead of through a save, so the first load has to parse it.
  write_text(contexts_file(), "[{\"file_path\": \"x.py\"}]");
  const AgentDataSnapshot first = store().load_agent_snapshot("a1", "file_contexts");
  // Equal snapshot handles mean the same parsed value came back, not a second parse.
  EXPECT_EQ(store().load_agent_snapshot("a1", "file_contexts"), first);
  EXPECT_EQ(*first, parse("[{\"file_path\": \"x.py\"}]"));

  const ChunkRegistrySnapshot chunks = store().load_chunks_snapshot();
  EXPECT_EQ(store().load_chunks_snapshot(), chunks);
}

TEST_F(ReadSnapshotsTest, ManyAgentsReadTheirOwnFiles) {
  constexpr int AGENTS = 9;  // more than are kept
  // Round 1 only loads, after all nine agents were saved, so the agents read first have been
  // pushed out of what is kept and must be read again, each from its own file.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < AGENTS; ++i) {
      const std::string agent = "agent" + std::to_string(i);
      if (round == 0) {
        store()._save_agent_data(agent, "file_contexts",
                                 Json::array({Json{{"file_path", agent + ".py"}}}));
      }
      const Json records = store()._load_agent_data(agent, "file_contexts");
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0]["file_path"], agent + ".py");
    }
  }
}

TEST_F(ReadSnapshotsTest, FileReplacedBehindTheStoreIsSeenAtOnce) {
  store()._save_agent_data("a1", "file_contexts", Json::array({Json{{"n", 1}}}));
  EXPECT_EQ(store()._load_agent_data("a1", "file_contexts")[0]["n"], 1);

  // Same size, within the same clock tick.
  replace_file(contexts_file(), "[{\"n\": 2}]");
  // The rename makes a new file, so the change has to be noticed even when size and time look
  // unchanged.
  EXPECT_EQ(store()._load_agent_data("a1", "file_contexts")[0]["n"], 2);

  CodingContextStore other(root_.string());
  // The save comes from another store on another thread, so the first store learns of it only from
  // the file.
  std::thread([&] {
    other._save_agent_data("a1", "file_contexts", Json::array({Json{{"n", 3}}}));
  }).join();
  EXPECT_EQ(store()._load_agent_data("a1", "file_contexts")[0]["n"], 3);

  store().cache_chunk(chunk("f", "x", 1, 1, "h1"));
  EXPECT_EQ(store()._load_chunks().size(), 1u);
  other.cache_chunk(chunk("g", "x", 1, 1, "h2"));
  // chunks.json at the root is shared, so the other store's chunk shows up here as a second entry.
  EXPECT_EQ(store()._load_chunks().size(), 2u);
  replace_file(root_ / "chunks.json", "{}");
  EXPECT_TRUE(store()._load_chunks().empty());
}

TEST_F(ReadSnapshotsTest, EditInPlaceIsSeen) {
  const auto edit = [&](const std::string& text, bool keep_times) {
    struct stat before {};
    ASSERT_EQ(::stat(contexts_file().c_str(), &before), 0);
    write_text(contexts_file(), text);  // truncates and rewrites the same inode
    // When keep_times is set, the access and modification times are put back, so with an equal
    // size only the content differs.
    if (keep_times) {
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, contexts_file().c_str(), times, 0), 0);
    }
  };
  const struct {
    const char* name;
    std::string text;
    bool keep_times;
  } cases[] = {
      {"longer", "[{\"n\": 10}]", false},
      {"same size", "[{\"n\": 11}]", false},
      {"same size, modification time put back", "[{\"n\": 12}]", true},
      {"shorter", "[{\"n\": 1}]", false},
  };
  store()._save_agent_data("a1", "file_contexts", Json::array({Json{{"n", 0}}}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Loading first makes sure a snapshot is kept before each edit.
    store().load_agent_snapshot("a1", "file_contexts");
    edit(c.text, c.keep_times);
    EXPECT_EQ(*store().load_agent_snapshot("a1", "file_contexts"), parse(c.text));
  }
}

TEST_F(ReadSnapshotsTest, DamagedFileFailsOnEveryRead) {
  store()._save_agent_data("a1", "file_contexts", Json::array({Json{{"n", 1}}}));
  store()._load_agent_data("a1", "file_contexts");
  // The damaged texts are unfinished JSON, a list whose element is not an object, and a byte that
  // is not UTF-8. Each is read twice, so the failure must not give way to an earlier snapshot.
  for (const std::string damaged : {"[{", "[1]", "[\"\xfe\"]"}) {
    replace_file(contexts_file(), damaged);
    EXPECT_THROW(store().load_agent_snapshot("a1", "file_contexts"), CorruptFileError);
    EXPECT_THROW(store().load_agent_snapshot("a1", "file_contexts"), CorruptFileError);
  }
  // A good file after damage is read again normally.
  replace_file(contexts_file(), "[{\"n\": 2}]");
  EXPECT_EQ(store()._load_agent_data("a1", "file_contexts")[0]["n"], 2);

  store().cache_chunk(chunk("f", "x", 1, 1, "h1"));
  store()._load_chunks();
  // The shared registry is rebuilt instead: damaged, it reads as empty every time.
  for (const std::string damaged : {"{\"h\": \xfe}", "not JSON"}) {
    replace_file(root_ / "chunks.json", damaged);
    EXPECT_TRUE(store()._load_chunks().empty());
    EXPECT_TRUE(store()._load_chunks().empty());
  }
}

TEST_F(ReadSnapshotsTest, RemovedAgentStartsEmpty) {
  store()._save_agent_data("a1", "file_contexts", Json::array({Json{{"n", 1}}}));
  store()._load_agent_data("a1", "file_contexts");
  // The deletion is made through another store, so the first store must notice it on its next
  // load.
  CodingContextStore(root_.string()).delete_agent_data("a1");
  EXPECT_EQ(store()._load_agent_data("a1", "file_contexts"), Json::array());
  EXPECT_TRUE(fs::is_regular_file(contexts_file()));
}

TEST_F(ReadSnapshotsTest, RegistrySnapshotIsWhatAFreshReadGives) {
  Json chunks = Json::array();
  chunks.push_back(chunk("f", "caf\xc3\xa9", 1, 7, "h1"));
  // The integer hash_id 42 and the "vector" member are used again by the lookup at the end.
  chunks.push_back(Json{{"hash_id", 42}, {"n", -1}, {"x", 0.5}, {"vector", {1, 2}}});
  chunks.push_back(Json{{"hash_id", "bad\xff"}, {"n", 1}});
  store().cache_chunks(chunks);
  store().cache_chunk(Json{{"hash_id", "h3"}, {"n", 3}});
  for (int read = 0; read < 2; ++read) {
    const ChunkRegistrySnapshot registry = store().load_chunks_snapshot();
    const Json expected = fresh_read(root_ / "chunks.json");
    // Entries are compared in order against the fresh read's keys, so the registry keeps the
    // file's key order.
    ASSERT_EQ(registry->size(), expected.size());
    auto it = registry->begin();
    for (auto e = expected.begin(); e != expected.end(); ++e, ++it) {
      EXPECT_EQ(it->first, e.key());
      EXPECT_TRUE(same_as_read(it->second, e.value())) << e.key();
    }
  }
  // The chunk is found under the text "42" and comes back without its "vector" member.
  EXPECT_EQ(*store().get_cached_chunk("42"), (Json{{"hash_id", 42}, {"n", -1}, {"x", 0.5}}));
}

TEST_F(ReadSnapshotsTest, ReadersAlwaysSeeAWholeVersion) {
  constexpr int VERSIONS = 60;
  const auto version = [](int n) {
    Json records = Json::array();
    // Version n holds n % 7 + 1 records, each carrying n; for example, n = 9 gives 3. A mix of two
    // versions or a partial list then shows up as a mismatch.
    for (int i = 0; i <= n % 7; ++i) records.push_back(Json{{"n", n}, {"i", i}});
    return records;
  };
  store()._save_agent_data("a1", "file_contexts", version(0));
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  const auto reader = [&](CodingContextStore& reading) {
    while (!done) {
      const AgentDataSnapshot seen = reading.load_agent_snapshot("a1", "file_contexts");
      // The version is rebuilt from the first record's n; an empty list or any difference counts
      // as a torn read.
      if (seen->empty() || *seen != version((*seen)[0].at("n").get<int>())) ++bad;
    }
  };
  CodingContextStore other(root_.string());
  // One reader shares the writer's store and the other uses a separate store, so both the
  // in-process and the file-based paths are exercised.
  std::thread same_store(reader, std::ref(store()));
  std::thread other_store(reader, std::ref(other));
  for (int n = 1; n <= VERSIONS; ++n) store()._save_agent_data("a1", "file_contexts", version(n));
  done = true;
  same_store.join();
  other_store.join();
  EXPECT_EQ(bad, 0);
  // After the readers stop, both stores must give the last version written.
  EXPECT_EQ(store()._load_agent_data("a1", "file_contexts"), version(VERSIONS));
  EXPECT_EQ(other._load_agent_data("a1", "file_contexts"), version(VERSIONS));
}

}  // namespace
}  // namespace nurvex::coding::store::testing
