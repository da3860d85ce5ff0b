// The shared symbol index: replacement order, removals and damaged files.
#include <chrono>

#include "common/errors.hpp"
#include "common/write_batch.hpp"
#include "store_fixture.hpp"

namespace nurvex::coding::store::testing {
namespace {

// Turns the index into a JSON object so a whole index can be compared with parsed JSON in one
// assertion.
Json index_json(const GlobalIndex& index) {
  Json out = Json::object();
  for (const auto& [symbol, paths] : index) out[symbol] = paths;
  return out;
}

// Fixture for the shared symbol index, kept in index/global_index.json under the store root.
class GlobalIndexTest : public StoreTest {
 protected:
  fs::path index_file() { return root_ / "index" / "global_index.json"; }
  // A new store that reads this index file.
  void reopen_with(const std::string& text) {
    write_text(index_file(), text);
    // Replacing store_ sends the next calls to a store created after the file was written.
    store_ = std::make_unique<CodingContextStore>(root_.string());
  }
};

TEST_F(GlobalIndexTest, UpdateMovesThePathToTheEndOfEachList) {
  reopen_with(R"({"A": ["x"], "B": ["x", "y"]})");
  // x is first taken out of every list, so A empties and is dropped and B becomes ["y"]; then x is
  // appended to A and B, so B keeps its place and A comes back after it.
  store()._update_global_index("x", {"A", "B"});
  Json expected = parse(R"({"B": ["y", "x"], "A": ["x"]})");
  EXPECT_EQ(index_json(store().global_index()), expected);
  EXPECT_EQ(parse(read_text(index_file())), expected);
  // The file is written with two-space indentation and no trailing newline.
  EXPECT_EQ(read_text(index_file()),
            "{\n  \"B\": [\n    \"y\",\n    \"x\"\n  ],\n  \"A\": [\n    \"x\"\n  ]\n}");
}

TEST_F(GlobalIndexTest, UpdateWithNoSymbolsRemovesThePath) {
  reopen_with(R"({"A": ["x"], "B": ["x", "y"], "C": ["y"]})");
  // "./x" normalises to x; an empty symbol list just removes it, dropping the emptied A.
  store()._update_global_index("./x", {});
  EXPECT_EQ(index_json(store().global_index()), parse(R"({"B": ["y"], "C": ["y"]})"));
}

TEST_F(GlobalIndexTest, PathsAreNormalisedAndSymbolsCounted) {
  // The repeated f gives one entry, and the absolute path stays separate from the relative one.
  store()._update_global_index("./src/a.py", {"f", "f", "g"});
  store()._update_global_index("src//b.py", {"f"});
  store()._update_global_index("/abs/src/a.py", {"g"});
  EXPECT_EQ(index_json(store().global_index()),
            parse(R"({"f": ["src/a.py", "src/b.py"], "g": ["src/a.py", "/abs/src/a.py"]})"));
  // "src/x/../a.py" normalises to src/a.py and is removed from every list.
  store()._remove_from_global_index("src/x/../a.py");
  EXPECT_EQ(index_json(store().global_index()),
            parse(R"({"f": ["src/b.py"], "g": ["/abs/src/a.py"]})"));
}

TEST_F(GlobalIndexTest, RemovingAnUnknownPathStillSaves) {
  // With false the index is not saved, so no file appears.
  store()._remove_from_global_index("nowhere.py", false);
  EXPECT_FALSE(fs::exists(index_file()));
  // By default it saves even when nothing changed, writing "{}".
  store()._remove_from_global_index("nowhere.py");
  EXPECT_EQ(read_text(index_file()), "{}");
}

TEST_F(GlobalIndexTest, ClearEmptiesTheWholeIndex) {
  store()._update_global_index("a.py", {"f"});
  store().clear_global_index();
  EXPECT_TRUE(store().global_index().empty());
  EXPECT_EQ(read_text(index_file()), "{}");
}

TEST_F(GlobalIndexTest, DamagedIndexReadsAsEmptyAndIsReplacedByTheFirstSave) {
  const char* cases[] = {"{\"A\": [", "", "null", "[]", "[\"A\"]", "{\"A\": 5}", "{\"A\": [1]}",
                         "\"text\"",
                         // Bytes that are not UTF-8, in a key or after a whole index.
                         "{\"\xff\": []}", "{\"A\": [\"a.py\"]}\xff"};
  for (const char* text : cases) {
    // A damaged file reads as empty and stays as it is until the first save.
    reopen_with(text);
    EXPECT_TRUE(store().global_index().empty()) << text;
    EXPECT_EQ(read_text(index_file()), text) << text;
    store()._update_global_index("a.py", {"f"});
    EXPECT_EQ(parse(read_text(index_file())), parse(R"({"f": ["a.py"]})")) << text;
  }
}

// The index held in memory gives way to what another writer wrote, in one-by-one calls and when
// a batch makes its changes again on the other writer's file.
TEST_F(GlobalIndexTest, ChangesFollowWhatAnotherWriterWrote) {
  using namespace std::chrono_literals;
  const auto file_line = [this] {
    return common::dump_json(parse(read_text(index_file())), common::JsonStyle::OneLine);
  };
  reopen_with(R"({"f": ["a.py"], "g": ["a.py", "b.py"]})");
  CodingContextStore other(root_.string());
  // The second store changes the file: f becomes [a.py, c.py] and g becomes [a.py].
  other._update_global_index("c.py", {"f"});
  other._remove_from_global_index("b.py");
  // The update starts from the file, not from stale memory: a.py leaves f and g, g is dropped,
  // then g and h gain a.py.
  store()._update_global_index("a.py", {"g", "h"});
  EXPECT_EQ(file_line(), R"({"f": ["c.py"], "g": ["a.py"], "h": ["a.py"]})");
  {
    // With a one-hour interval only commit writes the batch.
    common::WriteBatch batch({&store()}, 1h);
    store()._update_global_index("a.py", {"f", "k"});
    // In memory a.py has left f, g and h and been added to f and k; the file still holds the old
    // index.
    EXPECT_EQ(index_json(store().global_index()), parse(R"({"f": ["c.py", "a.py"], "k": ["a.py"]})"));
    // The other store adds k = [d.py] to the file while the batch is open.
    other._update_global_index("d.py", {"k"});
    // Commit replays the a.py update on the file as it now is, so k becomes [d.py, a.py].
    batch.commit();
  }
  const char* expected = R"({"f": ["c.py", "a.py"], "k": ["d.py", "a.py"]})";
  EXPECT_EQ(file_line(), expected);
  EXPECT_EQ(index_json(store().global_index()), parse(expected));
  // The removal reads the committed file, leaving k with a.py only.
  store()._remove_from_global_index("d.py");
  EXPECT_EQ(file_line(), R"({"f": ["c.py", "a.py"], "k": ["a.py"]})");
}

}  // namespace
}  // namespace nurvex::coding::store::testing
