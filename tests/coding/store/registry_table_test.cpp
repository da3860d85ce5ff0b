// The chunk registry as a table: entries read through the mirror and the journal are those
// written, and the file written whole is what dump_json makes of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coding/store/registry_table.hpp"
#include "common/files.hpp"
#include "tests/coding/store/store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::coding::store {
namespace {

namespace fs = std::filesystem;
using testing::parse;

Json object_of(const ChunkRegistry& entries) {
  Json object = Json::object();
  for (const auto& [key, entry] : entries) object[key] = entry;
  return object;
}

ChunkRegistry registry_of(const Json& object) {
  ChunkRegistry entries;
  for (const auto& [key, entry] : object.items()) entries.insert({key, entry});
  return entries;
}

class RegistryTableTest : public ::testing::Test {
 protected:
  common::FileIdentity identity() const { return *common::regular_file_identity(file_); }
  std::string text() const { return common::read_file_bytes(file_); }
  // Everything a reader asks of the table agrees with the entries.
  static void expect_entries(const RegistryTable& table, const Json& expected) {
    EXPECT_EQ(object_of(*table.entries()), expected);
    EXPECT_EQ(table.size(), expected.size());
    std::vector<std::string> with_vectors;
    for (const auto& [key, entry] : expected.items()) {
      SCOPED_TRACE(key);
      EXPECT_TRUE(table.contains(key));
      ASSERT_TRUE(table.entry(key));
      EXPECT_EQ(*table.entry(key), entry);
      EXPECT_EQ(table.has_vector(key), registry_entry_has_vector(entry));
      if (registry_entry_has_vector(entry)) with_vectors.push_back(key);
    }
    EXPECT_EQ(table.keys_with_vectors(), with_vectors);
    EXPECT_FALSE(table.contains("absent"));
    EXPECT_EQ(table.entry("absent"), nullptr);
  }

  tests::support::TempDir dir_{"nurvex-registry"};
  fs::path file_ = dir_.path() / "chunks.json";
};

TEST_F(RegistryTableTest, EntriesRoundTripThroughFileMirrorAndJournal) {
  Json expected = parse(R"({
    "k1": {"hash_id": "k1", "vector": [1.0, 2]},
    "k2": {"content": "x = {\"}\": [1]}", "n": null},
    "\u00e9\ud83d\ude00": {"vector": []},
    "k\"4": {"vector": [1, "a"]},
    "k5": 3
  })");
  RegistryTable::of(registry_of(expected))->write_file(file_);
  EXPECT_EQ(text(), common::dump_json(expected));
  const auto table = RegistryTable::from_mirror(file_, identity());
  ASSERT_TRUE(table);
  expect_entries(*table, expected);

  const auto other = RegistryTable::from_mirror(file_, identity());
  EXPECT_FALSE(table->add("k1", parse(R"({"other": true})")));  // an entry never changes
  EXPECT_TRUE(table->add("new", parse(R"({"hash_id": "new", "vector": [0.5]})")));
  EXPECT_TRUE(table->add("newer", parse(R"({"list": [1, 2]})")));
  expected["new"] = parse(R"({"hash_id": "new", "vector": [0.5]})");
  expected["newer"] = parse(R"({"list": [1, 2]})");
  expect_entries(*table, expected);
  other->replay(table->take_changes(), nullptr);
  expect_entries(*other, expected);

  // Written whole, the entries it held are copied and the new ones formatted.
  other->write_file(file_);
  EXPECT_EQ(text(), common::dump_json(expected));
  const auto reread = RegistryTable::from_mirror(file_, identity());
  ASSERT_TRUE(reread);
  expect_entries(*reread, expected);
}

// Added entries are journaled as the one-line list of [key, entry] pairs of what a read gives,
// whatever the entries hold, and read back as a read of that text gives them.
TEST_F(RegistryTableTest, AddedEntriesAreJournaledAsTheirReadBackList) {
  const std::vector<std::pair<std::string, Json>> added = {
      {"plain", parse(R"({"hash_id": "plain", "keywords": ["a", "b"], "calls": []})")},
      {"k\"\\\n", parse(R"({"content": "line\n\t\"q\" \u00e9\ud83d\ude00 \u0001"})")},
      {"numbers", Json{{"n", -3}, {"u", 7}, {"x", 0.1}, {"big", 1e300}, {"nested", {{"e", {}}}}}},
      {"vector", Json{{"vector", {0.5, -2}}}},
      {"bad\xff", Json{{"text", "x\xfe\xffy"}, {"ok", true}, {"none", nullptr}}},
      {"scalar", 3}};
  RegistryTable table;
  Json list = Json::array();
  for (const auto& [key, entry] : added) {
    ASSERT_TRUE(table.add(key, entry));
    const Json read = parse(common::dump_json(Json::array({key, entry})));
    list.push_back(read);
    EXPECT_EQ(*table.entry(read[0].get<std::string>()), read[1]) << key;
    EXPECT_EQ(table.has_vector(read[0].get<std::string>()), key == "vector") << key;
  }
  EXPECT_EQ(table.take_changes(), common::dump_json(list, common::JsonStyle::OneLine));
  EXPECT_FALSE(table.has_changes());
}

// A file not written by us (another layout, a repeated key) reads as the whole-file parser
// reads it: a repeated key keeps its first place and its last value; written whole, every
// entry is formatted.
TEST_F(RegistryTableTest, AFileOfAnotherLayoutIsReadAsItsValuesAndWrittenInOurs) {
  common::write_file_atomic(
      file_, "{\"a\":{\"v\":1},\n \"b\" : {\"vector\" : [ 1 ]},\"a\": {\"z\": [3]}}\n");
  const Json expected = parse(R"({"a": {"z": [3]}, "b": {"vector": [1]}})");
  const auto table = RegistryTable::from_file(file_, identity());
  expect_entries(*table, expected);
  table->add("c", Json::object());
  table->write_file(file_);
  Json with_new = expected;
  with_new["c"] = Json::object();
  EXPECT_EQ(text(), common::dump_json(with_new));
}

}  // namespace
}  // namespace nurvex::coding::store
