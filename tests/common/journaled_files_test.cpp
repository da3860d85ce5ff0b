// The journaled files of a store, on tables of float lists: writers that share a file through
// its journal, write batches, readers that meet a fold, damaged journals and mirrors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/float_list_table.hpp"
#include "common/journaled_files.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::common {
namespace {

namespace fs = std::filesystem;
using List = std::vector<double>;
using Files = JournaledFiles<FloatListTable>;
// The content of a table, in its order.
using Content = std::vector<std::pair<std::string, List>>;

Content contents(const FloatListTable& table) {
  Content out;
  table.for_each([&](std::string_view name, const FloatList& list) {
    out.emplace_back(std::string(name), List(list.data, list.data + list.size));
  });
  return out;
}

// What the file of this content is, as dump_json writes the object.
std::string text_of(const Content& content) {
  Json object = Json::object();
  for (const auto& [name, list] : content) object[name] = list;
  return dump_json(object, JsonStyle::OneLine);
}

Files::Opened read_file(const fs::path& path, const std::optional<FileIdentity>& identity) {
  if (identity && *identity == ABSENT_FILE) return {std::make_shared<FloatListTable>()};
  if (!identity) throw IoError("not a regular file: " + path.string());
  return {FloatListTable::from_file(path, *identity, FloatListRules{})};
}

// Another object is another process's view of the file.
Files make_files(Files::FromMirror from_mirror = FloatListTable::from_mirror) {
  return Files(SIZE_MAX, std::move(from_mirror), read_file, nullptr, JournalPolicy{}, "test");
}

// One change of a sequence, made the same way on the table and on the model of its content.
struct Step {
  bool erase = false;
  std::string name;
  List list;

  Files::Changer changer() const {
    return [step = *this](FloatListTable& table) {
      if (step.erase) return table.erase(step.name);
      table.put(step.name, FloatList::of(std::make_shared<const List>(step.list)));
      return true;
    };
  }
  // Makes the change through the files and on the model of their content.
  void make(Files& files, const fs::path& file, Content& model) const {
    files.modify(file, changer());
    apply(model);
  }
  void apply(Content& content) const {
    auto at = std::find_if(content.begin(), content.end(),
                           [&](const auto& item) { return item.first == name; });
    if (erase) {
      if (at != content.end()) content.erase(at);
    } else if (at != content.end()) {
      at->second = list;
    } else {
      content.emplace_back(name, list);
    }
  }
};

Step put(std::string name, List list) { return {false, std::move(name), std::move(list)}; }
Step erase(std::string name) { return {true, std::move(name), {}}; }

// Changes go to the journal for files of at least this size (restored to the default after).
class JournalThreshold {
 public:
  explicit JournalThreshold(std::size_t bytes) { set_journal_whole_below_for_tests(bytes); }
  ~JournalThreshold() { set_journal_whole_below_for_tests(0); }
  JournalThreshold(const JournalThreshold&) = delete;
  JournalThreshold& operator=(const JournalThreshold&) = delete;
};

// Small enough that the seeded file takes journal entries, large enough that several fit
// before the journal outgrows its share and is folded.
constexpr std::size_t JOURNAL_FROM = 256;

class JournaledFilesTest : public ::testing::Test {
 protected:
  // A file of 16 lists, written whole.
  Content seed(Files& files) const {
    Content content;
    auto table = std::make_shared<FloatListTable>();
    for (int i = 0; i < 16; ++i) {
      const Step step = put("seed" + std::to_string(i), {i * 0.5, 1.0 / (i + 3), -1e-05});
      step.changer()(*table);
      step.apply(content);
    }
    table->drop_changes();
    files.replace(file_, table);
    return content;
  }
  std::string text() const { return read_file_bytes(file_); }
  Content fresh_view() const { return contents(*make_files().load(file_)); }
  bool journaled() const { return fs::exists(journal_path(file_)); }

  tests::support::TempDir dir_{"nurvex-journaled"};
  fs::path file_ = dir_.path() / "vectors.json";
};

const std::vector<Step> STEPS = {
    put("a", {1.0, 2.0}),
    put("seed3", {9.5}),
    erase("seed0"),
    put("b", {0.1}),
    erase("nothing"),
    put("a", {3.0}),
    put("seed0", {7.0, 8.0}),
    erase("seed15"),
    put("c", {1e16, -0.0}),
    erase("a"),
    put("d", {}),
    put("seed7", {0.25}),
};

// The same calls leave the same bytes whether their changes went through the journal (and were
// folded later) or each wrote the file whole; every reader sees every change at every step.
TEST_F(JournaledFilesTest, JournaledChangesFoldToTheBytesOfWholeWrites) {
  std::string written_whole;
  for (const bool through_journal : {false, true}) {
    SCOPED_TRACE(through_journal ? "through the journal" : "written whole");
    fs::remove(journal_path(file_));
    Files writer = make_files();
    Content model = seed(writer);
    const std::string seeded = text();
    JournalThreshold threshold(through_journal ? JOURNAL_FROM : 0);
    bool appended = false;
    for (std::size_t i = 0; i < STEPS.size(); ++i) {
      SCOPED_TRACE(i);
      STEPS[i].make(writer, file_, model);
      appended = appended || text() == seeded;
      EXPECT_EQ(contents(*writer.load(file_)), model);
      EXPECT_EQ(fresh_view(), model);
    }
    EXPECT_EQ(appended, through_journal);
    // Folded by the last call: the file is what a whole write of the content gives.
    set_journal_whole_below_for_tests(0);
    put("last", {1.0}).make(writer, file_, model);
    EXPECT_FALSE(journaled());
    EXPECT_EQ(text(), text_of(model));
    if (through_journal) {
      EXPECT_EQ(text(), written_whole);
    } else {
      written_whole = text();
    }
  }
}

TEST_F(JournaledFilesTest, WritersTakingTurnsThroughTheJournalLoseNothing) {
  JournalThreshold threshold(JOURNAL_FROM);
  Files first = make_files();
  Files second = make_files();
  Content model = seed(first);
  for (std::size_t i = 0; i < STEPS.size(); ++i) {
    SCOPED_TRACE(i);
    Files& writer = i % 2 == 0 ? first : second;
    STEPS[i].make(writer, file_, model);
    EXPECT_EQ(contents(*first.load(file_)), model);
    EXPECT_EQ(contents(*second.load(file_)), model);
  }
  EXPECT_EQ(fresh_view(), model);
}

// A batch holds its changes while another writer appends single ones; its flush makes its
// changes again on what the file and journal hold then.
TEST_F(JournaledFilesTest, ABatchFlushKeepsTheChangesAnotherWriterMadeMeanwhile) {
  for (const std::size_t from : {JOURNAL_FROM, std::size_t{0}}) {
    SCOPED_TRACE(from);
    JournalThreshold threshold(from);
    Files batched = make_files();
    Files single = make_files();
    Content model = seed(batched);
    batched.begin_batch();
    const std::vector<std::pair<Files*, Step>> calls = {
        {&batched, put("b1", {1.0})}, {&single, put("x1", {2.0})},     {&batched, erase("seed1")},
        {&single, erase("seed2")},    {&batched, put("seed3", {3.0})}, {&single, put("x2", {4.0})},
    };
    Content held = model;
    for (const auto& [files, step] : calls) {
      files->modify(file_, step.changer());
      if (files == &single) step.apply(model);
      if (files == &batched) step.apply(held);
    }
    // The batch's reads see its own changes only.
    EXPECT_EQ(contents(*batched.load(file_)), held);
    EXPECT_EQ(fresh_view(), model);
    batched.flush();
    for (const auto& [files, step] : calls) {
      if (files == &batched) step.apply(model);
    }
    EXPECT_EQ(fresh_view(), model);
    batched.end_batch();
    EXPECT_EQ(contents(*batched.load(file_)), model);
    EXPECT_EQ(contents(*single.load(file_)), model);
  }
}

// A reader that opens the file just as a writer folds the journal into it must not hand out the
// old version without the journal's changes: they were acknowledged before it began.
TEST_F(JournaledFilesTest, AReaderMeetingAFoldSeesEveryAcknowledgedChange) {
  JournalThreshold threshold(JOURNAL_FROM);
  Files writer = make_files();
  Content model = seed(writer);
  put("acknowledged", {1.0}).make(writer, file_, model);
  ASSERT_TRUE(journaled());

  bool folded = false;
  Files reader = make_files([&](const fs::path& file, const FileIdentity& identity) {
    auto table = FloatListTable::from_mirror(file, identity);
    if (!folded) {
      // The old version's mirror is open: now the writer folds.
      folded = true;
      writer.write_whole(file_, nullptr);
    }
    return table;
  });
  EXPECT_EQ(contents(*reader.load(file_)), model);
  EXPECT_TRUE(folded);
  EXPECT_FALSE(journaled());
}

// An entry that passes its CRC but is no change of this table (written by something else):
// every reader stops before it, and the next write folds the file, keeping the journal aside.
TEST_F(JournaledFilesTest, AnUnreadableJournalEntryEndsItAndIsKeptAside) {
  JournalThreshold threshold(JOURNAL_FROM);
  Files writer = make_files();
  Content model = seed(writer);
  put("before", {1.0}).make(writer, file_, model);
  append_journal(journal_path(file_), *regular_file_identity(file_), "not an entry of ours");
  LogCapture capture;
  EXPECT_EQ(fresh_view(), model);

  Files next = make_files();
  put("after", {2.0}).make(next, file_, model);
  EXPECT_EQ(text(), text_of(model));
  EXPECT_FALSE(journaled());
  std::size_t kept = 0;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    kept += entry.path().filename().string().starts_with(".vectors.json.journal.corrupt") ? 1 : 0;
  }
  EXPECT_EQ(kept, 1u);
}

// The file is the truth: a journal left for an earlier version (the file was replaced by a writer
// that knows no journals) is ignored by every reader, silently. The next writer, which appends a
// new journal or writes the file whole, says once that the journal's changes are lost, naming the
// file; the writes after it say nothing.
TEST_F(JournaledFilesTest, AJournalOfAnEarlierVersionOfTheFileIsIgnoredAndItsLossSaidOnce) {
  JournalThreshold threshold(JOURNAL_FROM);
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "the next write writes the file whole" : "the next write appends");
    fs::remove(journal_path(file_));
    Files writer = make_files();
    seed(writer);
    writer.modify(file_, put("journaled", {1.0}).changer());
    ASSERT_TRUE(journaled());
    Content replaced;
    for (int i = 0; i < 16; ++i) replaced.emplace_back("only" + std::to_string(i), List{5.0, 0.5});
    write_file_atomic(file_, text_of(replaced));
    LogCapture capture;
    EXPECT_EQ(fresh_view(), replaced);
    EXPECT_EQ(contents(*writer.load(file_)), replaced);
    EXPECT_TRUE(capture.messages().empty());

    Files next = make_files();
    if (whole) {
      next.write_whole(file_, put("after", {2.0}).changer());
    } else {
      next.modify(file_, put("after", {2.0}).changer());
    }
    EXPECT_EQ(journaled(), !whole);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_THAT(capture.messages()[0],
                ::testing::HasSubstr("journal of " + file_.string() + " are lost"));
    make_files().modify(file_, put("again", {3.0}).changer());
    writer.modify(file_, put("once more", {4.0}).changer());
    EXPECT_EQ(capture.messages().size(), 1u);
  }
}

// A writer killed after it wrote the file whole, before it removed the journal, leaves a journal
// whose changes are in the file: the next writer replaces it without a word.
TEST_F(JournaledFilesTest, AJournalLeftByAWholeWriteCutShortIsReplacedSilently) {
  JournalThreshold threshold(JOURNAL_FROM);
  Files writer = make_files();
  Content model = seed(writer);
  put("journaled", {1.0}).make(writer, file_, model);
  ASSERT_TRUE(journaled());
  const fs::path second_name = dir_.path() / "journal-kept";
  fs::create_hard_link(journal_path(file_), second_name);
  writer.write_whole(file_, nullptr);
  fs::rename(second_name, journal_path(file_));

  LogCapture capture;
  EXPECT_EQ(fresh_view(), model);
  Files next = make_files();
  put("after", {2.0}).make(next, file_, model);
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(fresh_view(), model);
}

// Mirrors are disposable: one deleted, cut short or left from another version is made again
// from the file, and the content read is the same.
TEST_F(JournaledFilesTest, ADeletedTruncatedOrStaleMirrorIsRebuiltFromTheFile) {
  JournalThreshold threshold(JOURNAL_FROM);
  Files writer = make_files();
  Content model = seed(writer);
  const std::string old_mirror = read_file_bytes(mirror_path(file_));
  writer.write_whole(file_, put("new", {2.0}).changer());
  put("new", {2.0}).apply(model);
  put("journaled", {3.0}).make(writer, file_, model);
  ASSERT_TRUE(journaled());
  const std::string good_mirror = read_file_bytes(mirror_path(file_));

  const struct {
    const char* name;
    std::function<void()> damage;
  } cases[] = {
      {"deleted", [&] { fs::remove(mirror_path(file_)); }},
      {"cut short", [&] { write_file_atomic(mirror_path(file_), good_mirror.substr(0, 120)); }},
      {"of another version", [&] { write_file_atomic(mirror_path(file_), old_mirror); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    ASSERT_FALSE(FloatListTable::from_mirror(file_, *regular_file_identity(file_)));
    EXPECT_EQ(fresh_view(), model);
    EXPECT_TRUE(FloatListTable::from_mirror(file_, *regular_file_identity(file_)));
  }
}

// A file edited by hand (blanks, integers, another layout) reads as its values; the next fold
// writes our layout.
TEST_F(JournaledFilesTest, AHandEditedFileIsReadAndTheNextFoldWritesOurLayout) {
  for (const std::size_t from : {std::size_t{64}, std::size_t{0}}) {
    SCOPED_TRACE(from);
    fs::remove(journal_path(file_));
    write_file_atomic(file_, "{ \"a\" : [1, 2.50] ,\n\"b\":[ 3 ],\"c\": []   }\n");
    Content model = {{"a", {1.0, 2.5}}, {"b", {3.0}}, {"c", {}}};
    EXPECT_EQ(fresh_view(), model);
    JournalThreshold threshold(from);
    Files writer = make_files();
    put("d", {4.0}).make(writer, file_, model);
    EXPECT_EQ(journaled(), from != 0);
    EXPECT_EQ(fresh_view(), model);
    writer.write_whole(file_, nullptr);
    EXPECT_EQ(text(), text_of(model));
  }
}

}  // namespace
}  // namespace nurvex::common
