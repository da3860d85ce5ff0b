// The shared chunk registry: insert-only, "vector" left out, damaged files.
#include "common/errors.hpp"
#include "store_fixture.hpp"

namespace nurvex::coding::store::testing {
namespace {

// Fixture for the chunk registry tests; each test replaces, removes or reads the registry file
// directly to see what the store wrote.
class ChunkRegistryTest : public StoreTest {
 protected:
  // The registry is one JSON object in chunks.json under the store root, keyed by hash id.
  fs::path registry_file() { return root_ / "chunks.json"; }
};

// Only the member spelt exactly "vector" is dropped; "Vector" shows the match is case-sensitive.
TEST_F(ChunkRegistryTest, CachingLeavesOutTheVector) {
  Json given = parse(R"({"hash_id": "h1", "content": "x = 1", "vector": [0.5], "Vector": 1})");
  store().cache_chunk(given);
  // The expected text shows two-space indentation, members kept in the order given and no trailing
  // newline.
  EXPECT_EQ(read_text(registry_file()),
            "{\n  \"h1\": {\n    \"hash_id\": \"h1\",\n    \"content\": \"x = 1\",\n"
            "    \"Vector\": 1\n  }\n}");
  EXPECT_EQ(store().get_cached_chunk("h1"),
            parse(R"({"hash_id": "h1", "content": "x = 1", "Vector": 1})"));
  // The caller's object keeps its vector, so the removal works on a copy.
  EXPECT_TRUE(given.contains("vector"));
  // Lookup by hash id is case-sensitive, so "H1" finds nothing.
  EXPECT_EQ(store().get_cached_chunk("H1"), std::nullopt);
}

TEST_F(ChunkRegistryTest, FirstEntryWinsAndOrderIsFirstCaching) {
  store().cache_chunk(parse(R"({"hash_id": "B", "content": "first"})"));
  store().cache_chunk(parse(R"({"hash_id": "A"})"));
  // Kept as text so the next call can be shown to leave the file byte for byte the same.
  const std::string before = read_text(registry_file());
  store().cache_chunk(parse(R"({"hash_id": "B", "content": "second"})"));
  EXPECT_EQ(read_text(registry_file()), before);
  EXPECT_EQ(store().get_cached_chunk("B").value()["content"], "first");
  Json registry = parse(before);
  // Entries keep the order they were first cached in: B stays ahead of A.
  EXPECT_EQ(registry.begin().key(), "B");
  EXPECT_EQ(std::next(registry.begin()).key(), "A");
}

// Registering a file's chunks at once leaves exactly what caching them one by one leaves.
TEST_F(ChunkRegistryTest, CachingManyEqualsCachingEachInTurn) {
  // The list mixes a vector, a chunk with no hash id and a second B, covering each skipping rule
  // at once.
  const Json chunks = parse(R"([{"hash_id": "B", "content": "first", "vector": [1]},
                                {"content": "no id"},
                                {"hash_id": "A", "content": "a"},
                                {"hash_id": "B", "content": "second"}])");
  // A C entry already in the file makes the batch call merge into an existing registry.
  store().cache_chunk(parse(R"({"hash_id": "C", "content": "before"})"));
  store().cache_chunks(chunks);
  const std::string together = read_text(registry_file());

  // Start over so the one-by-one run begins from the same state as the batch run.
  fs::remove(registry_file());
  store().cache_chunk(parse(R"({"hash_id": "C", "content": "before"})"));
  for (const Json& chunk : chunks) store().cache_chunk(chunk);
  EXPECT_EQ(read_text(registry_file()), together);
  EXPECT_EQ(store().get_cached_chunk("B").value()["content"], "first");
}

TEST_F(ChunkRegistryTest, CachingNothingNewTouchesNoFile) {
  fs::remove(registry_file());
  // Any read of the registry would throw, so the test fails if a call with nothing to cache
  // touches the file.
  fs::create_directory(registry_file());  // reading it would fail
  store().cache_chunks(parse(R"([{"content": "x"}, {"hash_id": ""}])"));
  // A lone object rather than a list also caches nothing.
  store().cache_chunks(parse(R"({"hash_id": "h"})"));
  EXPECT_TRUE(fs::is_directory(registry_file()));
}

TEST_F(ChunkRegistryTest, UnusableHashIdTouchesNoFile) {
  fs::remove(registry_file());
  fs::create_directory(registry_file());  // reading it would fail
  // Missing, null, empty, numeric, boolean, list and object ids, and a chunk that is not an
  // object: each is skipped.
  for (const char* chunk : {R"({"content": "x"})", R"({"hash_id": null})", R"({"hash_id": ""})",
                            R"({"hash_id": 0})", R"({"hash_id": false})", R"({"hash_id": []})",
                            R"({"hash_id": {}})", "[1]"}) {
    // Skipping is silent; none of these is an error.
    EXPECT_NO_THROW(store().cache_chunk(parse(chunk))) << chunk;
  }
  EXPECT_TRUE(fs::is_directory(registry_file()));
}

TEST_F(ChunkRegistryTest, EntryWrittenElsewhereKeepsItsVector) {
  write_text(registry_file(), R"({"h1": {"hash_id": "h1", "vector": [1.0]}})");
  // Caching h2 rewrites the file, and the h1 entry read from it passes through with its vector,
  // since only newly cached chunks are stripped.
  store().cache_chunk(parse(R"({"hash_id": "h2"})"));
  EXPECT_EQ(store().get_cached_chunk("h1"), parse(R"({"hash_id": "h1", "vector": [1.0]})"));
}

TEST_F(ChunkRegistryTest, DamagedRegistryReadsAsEmpty) {
  // Each text either is not JSON, is JSON that is not an object, or holds bytes that are not
  // UTF-8.
  for (const char* text :
       {"not json", "", "null", "[]", "5", "\"x\"", "{\"a\": \"\xff\"}", "{}\xff",
        // A control character stands unescaped in a key: not JSON either.
        "{\"a\tb\": {}}", "{\"h1\": {}, \"\x01\": {}}"}) {
    write_text(registry_file(), text);
    // A damaged file reads as an empty registry rather than raising an error.
    EXPECT_EQ(store().get_cached_chunk("h1"), std::nullopt) << text;
    EXPECT_TRUE(store()._load_chunks().empty()) << text;
    // The first caching after damage replaces the file with a registry holding only the new entry.
    store().cache_chunk(parse(R"({"hash_id": "h1"})"));
    EXPECT_EQ(parse(read_text(registry_file())), parse(R"({"h1": {"hash_id": "h1"}})")) << text;
  }
}

// Unlike a damaged file, one that cannot be read at all raises IoError.
TEST_F(ChunkRegistryTest, UnreadableRegistryIsAnError) {
  fs::remove(registry_file());
  fs::create_directory(registry_file());
  EXPECT_THROW(store().get_cached_chunk("a"), IoError);
}

// A missing file reads as empty, and the next caching creates it again.
TEST_F(ChunkRegistryTest, VanishedRegistryIsCreatedAgain) {
  fs::remove(registry_file());
  EXPECT_EQ(store().get_cached_chunk("h1"), std::nullopt);
  store().cache_chunk(parse(R"({"hash_id": "h1"})"));
  EXPECT_EQ(parse(read_text(registry_file())), parse(R"({"h1": {"hash_id": "h1"}})"));
}

}  // namespace
}  // namespace nurvex::coding::store::testing
