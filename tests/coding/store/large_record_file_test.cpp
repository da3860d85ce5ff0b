// A record of tens of thousands of chunks is written to its file in parts: the file and its
// mirror are those of any record.
#include <gtest/gtest.h>

#include <string>

#include "coding/store/record_table.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "tests/coding/store/store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::coding::store {
namespace {

using testing::chunk;

Json record(const std::string& path, int chunks) {
  Json r = Json::object();
  r["file_path"] = path;
  r["content_hash"] = "hash of " + path;
  r["chunks"] = Json::array();
  for (int i = 0; i < chunks; ++i) {
    Json c = chunk(path + std::to_string(i), "def f" + std::to_string(i) + "(): 0", i + 1);
    c["keywords"] = Json::array({"f" + std::to_string(i), "\u00e9t\u00e9", i});
    r["chunks"].push_back(std::move(c));
  }
  r["access_count"] = 1;
  return r;
}

class LargeRecordFileTest : public ::testing::Test {
 protected:
  // The file holds what dump_json makes of the list, and its mirror gives back the records.
  void expect_written(const RecordTable& table, const Json& list) {
    table.write_file(file_);
    EXPECT_EQ(*common::read_regular_file(file_).bytes, common::dump_json(list));
    const auto identity = common::regular_file_identity(file_);
    ASSERT_TRUE(identity);
    const auto mirrored = RecordTable::from_mirror(file_, *identity);
    ASSERT_TRUE(mirrored);
    ASSERT_EQ(mirrored->size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(*mirrored->record(i), list[i]) << i;
      EXPECT_EQ(mirrored->summary(i).chunks.size(), list[i]["chunks"].size()) << i;
    }
  }

  tests::support::TempDir dir_{"nurvex-large-record"};
  std::filesystem::path file_ = dir_.path() / "file_contexts.json";
};

TEST_F(LargeRecordFileTest, FirstAndLaterLargeRecordsAmongSmallOnes) {
  Json list = Json::array(
      {record("big1.py", 12000), record("a.py", 2), record("big2.py", 10000), record("b.py", 0)});
  expect_written(*RecordTable::of(list), list);

  // Opened from its mirror, the unchanged records are copied and the changed large one is
  // formatted again.
  const auto identity = common::regular_file_identity(file_);
  ASSERT_TRUE(identity);
  const auto opened = RecordTable::from_mirror(file_, *identity);
  ASSERT_TRUE(opened);
  list[2]["chunks"][5]["content"] = "changed";
  opened->set(2, list[2]);
  expect_written(*opened, list);
}

}  // namespace
}  // namespace nurvex::coding::store
