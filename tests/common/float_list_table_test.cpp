/*
 * Tests for FloatListTable, a table from names to lists of doubles kept in insertion order and
 * stored as one JSON object. Reading a file also writes a mirror file next to it, keyed by the
 * file's identity. from_mirror loads the table from that mirror and returns nothing when the file
 * has changed or the mirror is damaged. The tests cover Python-style number text and name
 * escaping, errors for bad input, how put, erase and re-adding move names, and changes taken as a
 * journal entry and replayed. They also check that writes from a mirrored table give the same text
 * as formatting every list anew.
 */
#include "common/float_list_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/mirror_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::common {
namespace {

namespace fs = std::filesystem;
using List = std::vector<double>;

// The list shares ownership of its values, so the vector lives as long as any table that holds it.
FloatList list_of(List values) { return FloatList::of(std::make_shared<const List>(std::move(values))); }

std::shared_ptr<FloatListTable> make(std::initializer_list<std::pair<std::string, List>> members) {
  auto table = std::make_shared<FloatListTable>();
  for (const auto& [name, values] : members) table->put(name, list_of(values));
  // Clears the pending changes made by the puts, so the table starts as if just loaded.
  table->drop_changes();
  return table;
}

std::vector<std::pair<std::string, List>> contents(const FloatListTable& table) {
  std::vector<std::pair<std::string, List>> out;
  table.for_each([&](std::string_view name, const FloatList& list) {
    // Copies each list out of its data pointer and size, in the table's own order.
    out.emplace_back(std::string(name), List(list.data, list.data + list.size));
  });
  return out;
}

class FloatListTableTest : public ::testing::Test {
 protected:
  tests::support::TempDir dir_{"nurvex-float-lists"};
  fs::path file_ = dir_.path() / "vectors.json";

  std::string text() const { return read_file_bytes(file_); }
  // The identity of the file as it is now, which must match the one stored with the mirror for
  // from_mirror to accept it.
  FileIdentity identity() const { return *regular_file_identity(file_); }
  std::shared_ptr<FloatListTable> read() const {
    return FloatListTable::from_file(file_, identity(), FloatListRules{});
  }
  void write_text(const std::string& text) const { std::ofstream(file_, std::ios::binary) << text; }
};

TEST_F(FloatListTableTest, TextIsOneLineWithPythonFloats) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::shared_ptr<FloatListTable> table;
    std::string text;
  } cases[] = {
      {make({}), "{}"},
      {make({{"a", {}}}), R"({"a": []})"},
      {make({{"h1", {1.0, 0.0, -0.5}}, {"h2", {0.1, 1e-05, 1e16}}}),
       R"({"h1": [1.0, 0.0, -0.5], "h2": [0.1, 1e-05, 1e+16]})"},
      {make({{"x", {0.0001, 1e15, 123456789.125, -0.0}}}),
       R"({"x": [0.0001, 1000000000000000.0, 123456789.125, -0.0]})"},
      {make({{"n", {std::nan(""), inf, -inf}}}), R"({"n": [NaN, Infinity, -Infinity]})"},
      {make({{"é\"\\\n\t😀", {2.5}}}), R"({"\u00e9\"\\\n\t\ud83d\ude00": [2.5]})"},
      {make({{"\x7f\x01\b\f\r/~ ", {}}}), R"({"\u007f\u0001\b\f\r/~ ": []})"},
  };
  for (const auto& c : cases) {
    c.table->write_file(file_);
    EXPECT_EQ(text(), c.text);
  }
}

TEST_F(FloatListTableTest, ReadsFilesInOrderAndWritesTheirMirror) {
  write_text(R"({"b": [1.0, NaN, -Infinity], "a": [0.1, 2], "\u00e9": [], "b": [3.0]})");
  const auto table = read();
  // A repeated name keeps its first place and its last list.
  const auto items = contents(*table);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], (std::pair<std::string, List>{"b", {3.0}}));
  EXPECT_EQ(items[1], (std::pair<std::string, List>{"a", {0.1, 2.0}}));
  EXPECT_EQ(items[2].first, "é");
  ASSERT_TRUE(fs::exists(mirror_path(file_)));
  const auto mirrored = FloatListTable::from_mirror(file_, identity());
  ASSERT_TRUE(mirrored);
  EXPECT_EQ(contents(*mirrored), items);
  EXPECT_TRUE(mirrored->contains("a"));
  EXPECT_FALSE(mirrored->contains("c"));

  // Written again from a file that was not ours, every list is formatted.
  mirrored->write_file(file_);
  EXPECT_EQ(text(), R"({"b": [3.0], "a": [0.1, 2.0], "\u00e9": []})");
}

TEST_F(FloatListTableTest, NullAndEmptyObjectsReadAsNoLists) {
  // Both a JSON null and an empty object, even with spaces around it, give an empty table.
  for (const char* empty : {"null", " {} "}) {
    write_text(empty);
    EXPECT_TRUE(read()->empty()) << empty;
  }
}

TEST_F(FloatListTableTest, RejectsWhatIsNotAnObjectOfNumberLists) {
  // Valid JSON of the wrong shape is CorruptFileError; this covers a list of lists and a null
  // list.
  const char* corrupt[] = {"[1, 2]", "3", "\"x\"", R"({"h": "x"})", R"({"h": [1, "a"]})",
                           R"({"h": [true]})", R"({"h": [[1.0]]})", R"({"h": null})"};
  for (const char* text : corrupt) {
    write_text(text);
    EXPECT_THROW(read(), CorruptFileError) << text;
  }
  const struct {
    const char* text;
    bool not_utf8;
  } broken[] = {{"{\"h\": [1.0", false}, {"", false}, {"{\"h\": [1.0]} x", false},
                {"{\"\xff\": []}", true}, {"{\"h\": [1.0], \"\xff\": []}", true}};
  for (const auto& c : broken) {
    write_text(c.text);
    if (c.not_utf8) {
      EXPECT_THROW(read(), NotUtf8Error) << c.text;
    } else {
      EXPECT_THROW(read(), JsonSyntaxError) << c.text;
    }
  }
  // The embedding cache reads booleans as numbers.
  write_text(R"({"h": [true, false, 2]})");
  const auto cache = FloatListTable::from_file(file_, identity(), FloatListRules{true});
  EXPECT_EQ(contents(*cache)[0].second, (List{1.0, 0.0, 2.0}));
}

// Changes keep each list's place (new names last); the file written whole then is the text a
// formatting of every list gives, whether unchanged lists are copied or formatted.
TEST_F(FloatListTableTest, ChangesKeepPlacesAndCopiedTextEqualsFormattedText) {
  make({{"a", {1.0}}, {"b", {2.0, 0.1}}, {"c", {3.0}}, {"d", {4.0}}})->write_file(file_);
  const auto table = FloatListTable::from_mirror(file_, identity());
  ASSERT_TRUE(table);
  // Setting an existing name keeps its place; "c", erased and then put again, goes last after "e".
  table->put("b", list_of({2.5}));
  EXPECT_TRUE(table->erase("c"));
  EXPECT_FALSE(table->erase("x"));
  table->put("e", list_of({5.0}));
  table->put("c", list_of({3.5}));
  EXPECT_EQ(table->size(), 5u);
  const std::vector<std::pair<std::string, List>> expected = {
      {"a", {1.0}}, {"b", {2.5}}, {"d", {4.0}}, {"e", {5.0}}, {"c", {3.5}}};
  EXPECT_EQ(contents(*table), expected);
  // The copy changes apart.
  const auto copy = table->copy();
  // Erasing from the copy must leave the original unchanged.
  copy->erase("a");
  EXPECT_EQ(contents(*table), expected);

  table->write_file(file_);
  const std::string copied = text();
  // Unchanged lists may be copied from the old text, and the result must equal what formatting
  // every list would give.
  EXPECT_EQ(copied, R"({"a": [1.0], "b": [2.5], "d": [4.0], "e": [5.0], "c": [3.5]})");
  // The mirror written with the file places each list's text where the file holds it.
  const auto reread = FloatListTable::from_mirror(file_, identity());
  ASSERT_TRUE(reread);
  EXPECT_EQ(contents(*reread), expected);
  // Changing one list in a table read from the newest mirror checks that the mirror points at the
  // right spans of the new file.
  reread->put("d", list_of({4.5}));
  reread->write_file(file_);
  EXPECT_EQ(text(), R"({"a": [1.0], "b": [2.5], "d": [4.5], "e": [5.0], "c": [3.5]})");
}

TEST_F(FloatListTableTest, ManyNamesAddedAndRemovedKeepTheOrderOfThoseLeft) {
  // What a long journal replays: names added after the base, most removed again, some set anew
  // and some added once more after their removal (which puts them at the end).
  make({{"base", {0.0}}})->write_file(file_);
  const auto table = FloatListTable::from_mirror(file_, identity());
  ASSERT_TRUE(table);
  std::vector<std::pair<std::string, List>> expected = {{"base", {0.0}}};
  // 1000 names are added, and then every one except those with i % 10 == 3 is erased, leaving n3,
  // n13 and so on up to n993.
  for (int i = 0; i < 1000; ++i) table->put("n" + std::to_string(i), list_of({double(i)}));
  for (int i = 0; i < 1000; ++i) {
    if (i % 10 != 3) EXPECT_TRUE(table->erase("n" + std::to_string(i)));
  }
  EXPECT_FALSE(table->erase("n0"));
  // The 100 kept names are set anew and stay in place; n0, added again after its removal, goes
  // last. That gives 1 + 100 + 1 = 102 entries.
  for (int i = 3; i < 1000; i += 10) table->put("n" + std::to_string(i), list_of({-double(i)}));
  table->put("n0", list_of({0.5}));
  for (int i = 3; i < 1000; i += 10) expected.push_back({"n" + std::to_string(i), {-double(i)}});
  expected.push_back({"n0", {0.5}});
  EXPECT_EQ(contents(*table), expected);
  EXPECT_EQ(table->size(), expected.size());
  EXPECT_FALSE(table->contains("n1"));
  ASSERT_TRUE(table->find("n13"));
  EXPECT_EQ(table->find("n13")->values()[0], -13.0);

  // The same changes read back from the journal's entry.
  const std::string entry = table->take_changes();
  const auto replayed = FloatListTable::from_mirror(file_, identity());
  replayed->replay(entry, nullptr);
  EXPECT_EQ(contents(*replayed), expected);
  // Replayed changes do not count as pending changes of the new table.
  EXPECT_FALSE(replayed->has_changes());
  replayed->write_file(file_);
  EXPECT_EQ(contents(*read()), expected);
}

TEST_F(FloatListTableTest, AMirrorOfAnotherVersionOfTheFileIsNotUsed) {
  make({{"a", {1.0}}})->write_file(file_);
  const FileIdentity before = identity();
  ASSERT_TRUE(FloatListTable::from_mirror(file_, before));
  // The text has the same size and is written in place, yet the new identity no longer matches the
  // mirror, so the mirror is refused.
  write_text(R"({"a": [2.0]})");  // same size, written in place
  EXPECT_FALSE(FloatListTable::from_mirror(file_, identity()));
  // A damaged mirror is not used either.
  make({{"a", {1.0}}})->write_file(file_);
  std::string mirror = read_file_bytes(mirror_path(file_));
  mirror.resize(mirror.size() - 3);
  // The mirror is cut short by 3 bytes, while the file it belongs to stays as it was.
  write_file_atomic(mirror_path(file_), mirror);
  EXPECT_FALSE(FloatListTable::from_mirror(file_, identity()));
}

}  // namespace
}  // namespace nurvex::common
