// An agent's file contexts and the chunk registry changed through their journals: the bytes
// after a fold, what stores of other processes read, batches beside single calls, and mirrors
// that are gone, cut short or stale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/journal.hpp"
#include "common/journaled_files.hpp"
#include "common/mirror_file.hpp"
#include "common/paths.hpp"
#include "common/write_batch.hpp"
#include "tests/coding/store/store_fixture.hpp"

namespace nurvex::coding::store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::chunk;

constexpr const char* AGENT = "agent";
// The seeded files take journal entries from this size on; a few fit before a fold.
constexpr std::size_t JOURNAL_FROM = 8192;

// The members whose values come from the clock or a random id: the same calls on two roots
// give each its own.
Json masked(Json records) {
  for (Json& record : records) {
    for (const char* key :
         {"id", "created_at", "last_accessed_at", "file_modified_at", "compact_skeleton"}) {
      if (record.contains(key)) record[key] = "*";
    }
  }
  return records;
}

Json chunks_of(const std::string& name, int count, const std::string& body = "pass") {
  Json chunks = Json::array();
  for (int i = 0; i < count; ++i) {
    chunks.push_back(
        chunk(name + "_" + std::to_string(i), "def " + name + "(): " + body, 1 + 3 * i));
  }
  return chunks;
}

class JournaledStoreTest : public testing::StoreTest {
 protected:
  ~JournaledStoreTest() override { common::set_journal_whole_below_for_tests(0); }

  // A source file and its chunks, cached and stored as the memory builder does.
  void ingest(CodingContextStore& store, const std::string& name, int chunks,
              const std::string& body = "pass") {
    const std::string path = source(name + ".py", "def " + name + "(): " + body + "\n");
    store.cache_chunks(chunks_of(name, chunks, body));
    store.store_file_chunks(AGENT, path, chunks_of(name, chunks, body), "python");
  }
  void seed(CodingContextStore& store) {
    for (int i = 0; i < 12; ++i) ingest(store, "seed" + std::to_string(i), 3);
  }
  fs::path records_file(const CodingContextStore& store) const {
    return store._get_agent_path(AGENT) / "file_contexts.json";
  }
  std::string path_of(const std::string& name) const {
    return common::normalize_path((dir_ / (name + ".py")).string());
  }
  Json records(const fs::path& root) const {
    return CodingContextStore(root.string())._load_agent_data(AGENT, "file_contexts");
  }
  Json registry(const fs::path& root) const {
    const ChunkRegistry entries = CodingContextStore(root.string())._load_chunks();
    Json object = Json::object();
    for (const auto& [key, entry] : entries) object[key] = entry;
    return object;
  }
};

// The same calls on two roots, one through the journals and one writing every file whole: a
// store of another process reads from the journaled root what its writer holds, masked the two
// roots hold the same, and once folded the files are what dump_json makes of their content
// (the chunk registry, which holds no clock values, byte for byte the other root's).
TEST_F(JournaledStoreTest, JournaledCallsFoldToTheBytesOfWholeWrites) {
  const fs::path journaled = dir_ / "journaled";
  const fs::path whole = dir_ / "whole";
  CodingContextStore through_journal(journaled.string());
  CodingContextStore written_whole(whole.string());
  seed(through_journal);
  seed(written_whole);
  const std::string seeded = testing::read_text(records_file(through_journal));
  const std::string seeded_registry = testing::read_text(through_journal.chunks_path());

  std::optional<std::string> context_id;
  const std::vector<std::function<void(CodingContextStore&)>> calls = {
      [&](CodingContextStore& s) { ingest(s, "new1", 2); },
      [&](CodingContextStore& s) { s.retrieve_file_context(AGENT, path_of("seed3")); },
      [&](CodingContextStore& s) { s.retrieve_file_context(AGENT, path_of("seed3")); },
      [&](CodingContextStore& s) { ingest(s, "seed5", 4, "return 5"); },
      [&](CodingContextStore& s) { s.delete_code_mem(AGENT, path_of("seed1")); },
      [&](CodingContextStore& s) { s.retrieve_file_context(AGENT, path_of("new1")); },
      [&](CodingContextStore& s) {
        s.store_file_context(AGENT, "virtual/notes.md", "# notes\n", "markdown", "",
                             Json::array({"n"}));
      },
      [&](CodingContextStore& s) { s.invalidate_with_vectors(AGENT, path_of("seed7")); },
      [&](CodingContextStore& s) { s.cache_chunks(chunks_of("only_cached", 2)); },
      [&](CodingContextStore& s) {
        const Json id = s.store_file_context(AGENT, "virtual/notes.md", "# more\n")["context_id"];
        s.delete_context(AGENT, id.get<std::string>());
      },
      [&](CodingContextStore& s) { ingest(s, "new2", 1); },
      [&](CodingContextStore& s) { s.retrieve_file_context(AGENT, path_of("seed0")); },
      [&](CodingContextStore& s) { s.invalidate_stale(AGENT); },
  };
  bool appended = false;
  bool registry_appended = false;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    if (i + 1 == calls.size()) fs::remove(dir_ / "seed9.py");  // stale from now on
    common::set_journal_whole_below_for_tests(JOURNAL_FROM);
    calls[i](through_journal);
    appended = appended || testing::read_text(records_file(through_journal)) == seeded;
    registry_appended =
        registry_appended || testing::read_text(through_journal.chunks_path()) == seeded_registry;
    common::set_journal_whole_below_for_tests(0);
    calls[i](written_whole);

    const Json held = through_journal._load_agent_data(AGENT, "file_contexts");
    EXPECT_EQ(records(journaled), held);
    EXPECT_EQ(masked(held), masked(records(whole)));
    EXPECT_EQ(registry(journaled), registry(whole));
  }
  EXPECT_TRUE(appended);
  EXPECT_TRUE(registry_appended);

  // The last call folds the journals.
  for (CodingContextStore* store : {&through_journal, &written_whole}) ingest(*store, "last", 1);
  EXPECT_FALSE(fs::exists(common::journal_path(records_file(through_journal))));
  EXPECT_FALSE(fs::exists(common::journal_path(through_journal.chunks_path())));
  const std::string text = testing::read_text(records_file(through_journal));
  EXPECT_EQ(text, common::dump_json(through_journal._load_agent_data(AGENT, "file_contexts")));
  EXPECT_EQ(masked(testing::parse(text)),
            masked(testing::parse(testing::read_text(records_file(written_whole)))));
  EXPECT_EQ(testing::read_text(through_journal.chunks_path()),
            testing::read_text(written_whole.chunks_path()));
  EXPECT_EQ(testing::read_text(through_journal.chunks_path()),
            common::dump_json(registry(journaled)));
}

// Two stores of one root take turns through the journals while a third one holds a write batch:
// after its commit every store's changes are there.
TEST_F(JournaledStoreTest, StoresSharingTheJournalsLoseNothing) {
  seed(store());
  common::set_journal_whole_below_for_tests(JOURNAL_FROM);
  CodingContextStore other(root_.string());
  CodingContextStore batched(root_.string());
  std::optional<common::WriteBatch> batch;
  batch.emplace(std::vector<common::BatchWriter*>{&batched}, 1h);
  for (int i = 0; i < 6; ++i) {
    CodingContextStore& single = i % 2 == 0 ? store() : other;
    ingest(single, "single" + std::to_string(i), 2);
    single.retrieve_file_context(AGENT, path_of("seed" + std::to_string(i)));
    ingest(batched, "batched" + std::to_string(i), 1);
    batched.retrieve_file_context(AGENT, path_of("seed" + std::to_string(i + 6)));
    if (i == 3) single.delete_code_mem(AGENT, path_of("seed11"));
    EXPECT_EQ(records(root_), store()._load_agent_data(AGENT, "file_contexts"));
    EXPECT_EQ(records(root_), other._load_agent_data(AGENT, "file_contexts"));
  }
  batch->commit();

  const Json all = records(root_);
  std::set<std::string> paths;
  std::size_t accesses = 0;
  for (const Json& record : all) {
    paths.insert(record["file_path"].get<std::string>());
    accesses += record["access_count"].get<std::size_t>();
  }
  std::set<std::string> expected;
  for (int i = 0; i < 11; ++i) expected.insert(path_of("seed" + std::to_string(i)));
  for (int i = 0; i < 6; ++i) {
    expected.insert(path_of("single" + std::to_string(i)));
    expected.insert(path_of("batched" + std::to_string(i)));
  }
  EXPECT_EQ(paths, expected);
  EXPECT_EQ(all.size(), expected.size());
  // One access each when stored, one more for each of the twelve retrievals (none was lost).
  EXPECT_EQ(accesses, expected.size() + 12 - 1);  // seed11's count went with it
  EXPECT_EQ(registry(root_).size(), 12u * 3 + 6 * 2 + 6);
  EXPECT_EQ(all, batched._load_agent_data(AGENT, "file_contexts"));
}

// Mirrors are disposable: one deleted, cut short or left from an earlier version of its file is
// made again from the file, and the content read is the same.
TEST_F(JournaledStoreTest, ADeletedTruncatedOrStaleMirrorIsRebuiltFromTheFile) {
  seed(store());
  const fs::path file = records_file(store());
  const fs::path chunks = store().chunks_path();
  const std::string old_mirrors[] = {common::read_file_bytes(common::mirror_path(file)),
                                     common::read_file_bytes(common::mirror_path(chunks))};
  ingest(store(), "whole", 2);  // written whole: the mirrors above are of the earlier versions
  common::set_journal_whole_below_for_tests(JOURNAL_FROM);
  ingest(store(), "journaled", 1);
  store().retrieve_file_context(AGENT, path_of("seed2"));
  ASSERT_TRUE(fs::exists(common::journal_path(file)));
  ASSERT_TRUE(fs::exists(common::journal_path(chunks)));
  const Json expected_records = records(root_);
  const Json expected_registry = registry(root_);

  const fs::path files[] = {file, chunks};
  for (std::size_t f = 0; f < 2; ++f) {
    const fs::path mirror = common::mirror_path(files[f]);
    const std::string good = common::read_file_bytes(mirror);
    const struct {
      const char* name;
      std::function<void()> damage;
    } cases[] = {
        {"deleted", [&] { fs::remove(mirror); }},
        {"cut short", [&] { common::write_file_atomic(mirror, good.substr(0, good.size() / 2)); }},
        {"of an earlier version", [&] { common::write_file_atomic(mirror, old_mirrors[f]); }},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(files[f].filename().string() + " mirror " + c.name);
      c.damage();
      EXPECT_EQ(records(root_), expected_records);
      EXPECT_EQ(registry(root_), expected_registry);
      const common::FileIdentity identity = *common::regular_file_identity(files[f]);
      EXPECT_TRUE(f == 0 ? RecordTable::from_mirror(file, identity) != nullptr
                         : RegistryTable::from_mirror(chunks, identity) != nullptr);
    }
  }
}

// A writer leaves an image of the records journal beside it once the journal has grown by a
// step: another store reads the records through it and the journal entries after it, the same
// as through the journal alone. An image deleted, cut short, of another journal or naming more
// of the journal than there is, is not used; a fold removes it.
TEST_F(JournaledStoreTest, ReadersFindTheSameRecordsThroughTheJournalImageOrWithoutIt) {
  seed(store());
  const fs::path file = records_file(store());
  const fs::path image = common::journal_image_path(file);
  common::set_journal_whole_below_for_tests(JOURNAL_FROM);
  for (int i = 0; i < 12 && !fs::exists(image); ++i) {
    ingest(store(), "imaged" + std::to_string(i), 3);
  }
  ASSERT_TRUE(fs::exists(image));
  ASSERT_TRUE(fs::exists(common::journal_path(file)));
  store().retrieve_file_context(AGENT, path_of("seed2"));  // in the journal after the image
  const Json expected = store()._load_agent_data(AGENT, "file_contexts");
  EXPECT_EQ(records(root_), expected);

  const std::string good = common::read_file_bytes(image);
  const auto with_number = [&](std::size_t at, std::uint64_t value) {
    std::string bytes = good;
    std::memcpy(bytes.data() + at, &value, sizeof value);
    return bytes;
  };
  const std::uint64_t journal_size = fs::file_size(common::journal_path(file));
  const struct {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no image
  } cases[] = {
      {"deleted", std::nullopt},
      {"cut short", good.substr(0, good.size() / 2)},
      {"of another journal", with_number(16, 12345)},
      {"past the journal's end", with_number(24, journal_size + 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bytes) {
      common::write_file_atomic(image, *c.bytes);
    } else {
      fs::remove(image);
    }
    EXPECT_EQ(records(root_), expected);
  }

  common::set_journal_whole_below_for_tests(0);
  ingest(store(), "folded", 1);
  EXPECT_FALSE(fs::exists(image));
}

// What lies in the records journal after its image is what a process that opens the records
// replays and holds: once the image holds large records, a writer writes it again after the
// journal grew by half the image, but never by more than four steps.
TEST_F(JournaledStoreTest, TheJournalAfterItsImageStaysWithinFourSteps) {
  const std::string large(6000, 'x');
  for (int i = 0; i < 48; ++i) ingest(store(), "large" + std::to_string(i), 3, large);
  const fs::path file = records_file(store());
  const fs::path image = common::journal_image_path(file);
  const fs::path journal = common::journal_path(file);
  // Steps of 4 KiB: at most 16 KiB after the image.
  common::set_journal_whole_below_for_tests(JOURNAL_FROM);
  constexpr std::uint64_t MOST = 4 * JOURNAL_FROM / 2;
  for (int i = 0; i < 3; ++i) ingest(store(), "large" + std::to_string(i), 3, large + "y");
  ASSERT_TRUE(fs::exists(image));
  ASSERT_GT(fs::file_size(image), 2 * MOST);  // half of it is more than four steps
  const auto imaged_up_to = [&] {
    const std::string head = common::read_file_bytes(image).substr(0, 32);
    std::uint64_t end = 0;
    std::memcpy(&end, head.data() + 24, sizeof end);
    return end;
  };
  const std::uint64_t start = fs::file_size(journal);
  std::uint64_t last_image = imaged_up_to();
  int images = 0;
  for (int i = 0; fs::file_size(journal) < start + 3 * MOST; ++i) {
    ASSERT_LT(i, 5000);
    store().retrieve_file_context(AGENT, path_of("large" + std::to_string(10 + i % 30)));
    ASSERT_TRUE(fs::exists(journal));  // not folded
    const std::uint64_t size = fs::file_size(journal);
    EXPECT_LE(size - imaged_up_to(), MOST + 512);  // a step, and the entry that passed it
    if (imaged_up_to() != last_image) {
      ++images;
      last_image = imaged_up_to();
    }
  }
  // Written again about once per four steps, not once per step.
  EXPECT_GE(images, 2);
  EXPECT_LE(images, 4);
  EXPECT_EQ(records(root_), store()._load_agent_data(AGENT, "file_contexts"));
}

// Files edited by hand (another indent, blanks where our writer puts none) read as their values;
// the next fold writes our layout.
TEST_F(JournaledStoreTest, HandEditedFilesAreReadAndTheNextFoldWritesOurLayout) {
  seed(store());
  const fs::path file = records_file(store());
  const fs::path chunks = store().chunks_path();
  const Json expected_records = records(root_);
  const Json expected_registry = registry(root_);
  // Four spaces of indent, a blank before each colon and the line break at the end that
  // Python's json.dump(indent=4) and editors leave.
  const auto hand_edited = [](const Json& value) {
    const std::string text = value.dump(4);
    std::string spaced;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // After a key's closing quote (a quote inside a string is escaped).
      if (text.compare(i, 3, "\": ") == 0 && (i == 0 || text[i - 1] != '\\')) {
        spaced += "\" ";
        continue;
      }
      spaced += text[i];
    }
    return spaced + "\n";
  };
  for (const bool through_journal : {true, false}) {
    SCOPED_TRACE(through_journal);
    common::set_journal_whole_below_for_tests(through_journal ? JOURNAL_FROM : 0);
    common::write_file_atomic(file, hand_edited(expected_records));
    common::write_file_atomic(chunks, hand_edited(expected_registry));
    EXPECT_EQ(records(root_), expected_records);
    EXPECT_EQ(registry(root_), expected_registry);
    store().retrieve_file_context(AGENT, path_of("seed4"));
    store().cache_chunks(chunks_of("extra", 1));
    EXPECT_EQ(fs::exists(common::journal_path(file)), through_journal);
    common::set_journal_whole_below_for_tests(0);
    ingest(store(), "fold", 1);
    const Json now = records(root_);
    EXPECT_EQ(testing::read_text(file), common::dump_json(now));
    EXPECT_EQ(testing::read_text(chunks), common::dump_json(registry(root_)));
  }
}

// A store that only changes the symbol index never reads it: the change goes to the journal,
// and a reader gets the index through the file's mirror the same as without it. A file
// replaced or damaged by hand is read for what it now holds.
TEST_F(JournaledStoreTest, TheSymbolIndexIsChangedUnreadAndReadTheSameThroughItsMirror) {
  seed(store());
  common::set_journal_whole_below_for_tests(1);
  const fs::path index = store().global_index_path();
  const auto read_index = [&] { return CodingContextStore(root_.string())._load_global_index(); };
  read_index();
  ASSERT_TRUE(fs::exists(common::mirror_path(index)));
  const std::string text = testing::read_text(index);

  CodingContextStore(root_.string())._update_global_index(path_of("seed1"), {"renamed_symbol"});
  EXPECT_EQ(testing::read_text(index), text);
  ASSERT_TRUE(fs::exists(common::journal_path(index)));
  const GlobalIndex through_mirror = read_index();
  fs::remove(common::mirror_path(index));
  const GlobalIndex read_whole = read_index();
  EXPECT_EQ(through_mirror, read_whole);
  EXPECT_EQ(through_mirror.at("renamed_symbol"), std::vector<std::string>{path_of("seed1")});
  EXPECT_FALSE(through_mirror.contains("seed1_0"));
  EXPECT_TRUE(through_mirror.contains("seed2_0"));

  read_index();  // the mirror again
  common::write_file_atomic(index, "{\"hand\": [\"/p.py\"]}");
  EXPECT_EQ(read_index(), (GlobalIndex{{"hand", {"/p.py"}}}));
  read_index();
  std::ofstream(index, std::ios::app) << '\xff';
  EXPECT_TRUE(read_index().empty());
}

// A copy of the root that keeps each file's size and modification time (cp -a, a backup put back)
// has new inodes: its journals still extend its files, so the copy holds every change, and the
// next change made in the copy joins them.
TEST_F(JournaledStoreTest, ACopyOfTheRootKeepsTheChangesItsJournalsHold) {
  seed(store());
  common::set_journal_whole_below_for_tests(JOURNAL_FROM);
  ingest(store(), "journaled", 2);
  store().retrieve_file_context(AGENT, path_of("seed2"));
  common::set_journal_whole_below_for_tests(1);  // the index is small
  store()._update_global_index(path_of("seed1"), {"renamed_symbol"});
  common::set_journal_whole_below_for_tests(JOURNAL_FROM);
  for (const fs::path& file :
       {records_file(store()), store().chunks_path(), store().global_index_path()}) {
    ASSERT_TRUE(fs::exists(common::journal_path(file))) << file;
  }
  const Json expected_records = records(root_);
  const Json expected_registry = registry(root_);
  const GlobalIndex expected_index = CodingContextStore(root_.string())._load_global_index();

  const fs::path copy = dir_ / "copy";
  fs::create_directories(copy);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root_)) {
    const fs::path target = copy / entry.path().lexically_relative(root_);
    if (entry.is_directory()) {
      fs::create_directories(target);
    } else if (entry.is_regular_file()) {
      fs::copy_file(entry.path(), target);
      fs::last_write_time(target, entry.last_write_time());
    }
  }
  EXPECT_EQ(records(copy), expected_records);
  EXPECT_EQ(registry(copy), expected_registry);
  EXPECT_EQ(CodingContextStore(copy.string())._load_global_index(), expected_index);

  CodingContextStore copied(copy.string());
  ingest(copied, "after_copy", 1);
  const Json after = records(copy);
  EXPECT_EQ(after.size(), expected_records.size() + 1);
  EXPECT_EQ(registry(copy).size(), expected_registry.size() + 1);
  EXPECT_EQ(CodingContextStore(copy.string())._load_global_index().at("renamed_symbol"),
            std::vector<std::string>{path_of("seed1")});
}

// Changing most of the records and the registry at once (an index run over a changed project)
// writes them whole: the journals hold no more than an eighth of the files, however large the
// chunks they would hold.
TEST_F(JournaledStoreTest, ABatchChangingMostOfTheFilesWritesThemWhole) {
  common::set_journal_whole_below_for_tests(JOURNAL_FROM);
  seed(store());
  const std::string long_body = "x = '" + std::string(4000, 'y') + "'";
  {
    common::WriteBatch batch({&store()}, 1h);
    for (int i = 0; i < 12; ++i) ingest(store(), "seed" + std::to_string(i), 3, long_body);
    batch.commit();
  }
  for (const fs::path& file : {records_file(store()), store().chunks_path()}) {
    SCOPED_TRACE(file);
    const fs::path journal = common::journal_path(file);
    if (fs::exists(journal)) {
      EXPECT_LE(fs::file_size(journal), fs::file_size(file) / 8);
    }
  }
  EXPECT_EQ(records(root_).size(), 12u);
}

// A long history of single calls (the same files edited again and again, as a server sees them)
// keeps each journal within an eighth of its file: what a new reader replays stays small next
// to what it maps, and every change is still read back.
TEST_F(JournaledStoreTest, EditsOneCallAtATimeKeepTheJournalsWithinAnEighthOfTheFiles) {
  const std::string long_body = "x = '" + std::string(2000, 'y') + "'";
  for (int i = 0; i < 12; ++i) ingest(store(), "seed" + std::to_string(i), 3, long_body);
  common::set_journal_whole_below_for_tests(JOURNAL_FROM);
  std::size_t journaled = 0;
  for (int edit = 0; edit < 60; ++edit) {
    ingest(store(), "seed" + std::to_string(edit % 12), 3, long_body + std::to_string(edit));
    for (const fs::path& file : {records_file(store()), store().chunks_path()}) {
      SCOPED_TRACE(file.string() + " after edit " + std::to_string(edit));
      const fs::path journal = common::journal_path(file);
      if (!fs::exists(journal)) continue;
      ++journaled;
      EXPECT_LE(fs::file_size(journal),
                std::max<std::uintmax_t>(JOURNAL_FROM, fs::file_size(file) / 8));
    }
  }
  EXPECT_GT(journaled, 0u);  // the journals were used, not only the whole writes
  const Json stored = records(root_);
  ASSERT_EQ(stored.size(), 12u);
  EXPECT_EQ(stored[11].at("chunks").at(0).at("content"), "def seed11(): " + long_body + "59");
}

// A file stored again adds to the records journal what changed in its record, not the record:
// stored unchanged, its counts and times (its skeleton kept as it was); with one chunk changed,
// that chunk besides. Another store reads the records the writer holds.
TEST_F(JournaledStoreTest, StoringAFileAgainJournalsWhatChangedInItsRecord) {
  seed(store());
  const std::string path = source("big.py", "def big(): pass\n");
  Json chunks = chunks_of("big", 60, "return " + std::string(200, '1'));
  store().store_file_chunks(AGENT, path, chunks, "python");
  common::set_journal_whole_below_for_tests(JOURNAL_FROM, SIZE_MAX / 4);
  const fs::path journal = common::journal_path(records_file(store()));
  const auto journal_size = [&] { return fs::exists(journal) ? fs::file_size(journal) : 0; };
  const auto stored_record = [&] { return store()._load_agent_data(AGENT, "file_contexts")[12]; };
  const Json first = stored_record();
  const std::size_t record_size = common::dump_json(first).size();

  std::uintmax_t before = journal_size();
  store().store_file_chunks(AGENT, path, chunks, "python");
  EXPECT_LT(journal_size() - before, 400u);
  EXPECT_EQ(stored_record()["compact_skeleton"], first["compact_skeleton"]);
  EXPECT_EQ(stored_record()["access_count"], 2);

  chunks[30]["content"] = "def big_30(): return 2";
  before = journal_size();
  store().store_file_chunks(AGENT, path, chunks, "python");
  EXPECT_LT(journal_size() - before, record_size / 4);
  EXPECT_EQ(stored_record()["chunks"], chunks);
  EXPECT_EQ(records(root_), store()._load_agent_data(AGENT, "file_contexts"));
}

// A reader reads the entries of a long records journal on several threads but makes them in
// order: an entry it cannot read ends the journal there, and no entry after it counts, however
// soundly it reads.
TEST_F(JournaledStoreTest, ALongRecordsJournalIsMadeInOrderUpToAnEntryThatCannotBeRead) {
  seed(store());
  common::set_journal_whole_below_for_tests(JOURNAL_FROM, SIZE_MAX / 4);
  for (int i = 0; i < 10; ++i) ingest(store(), "journaled" + std::to_string(i), 1 + i % 3);
  const fs::path file = records_file(store());
  const fs::path journal = common::journal_path(file);
  const common::FileIdentity base = *common::regular_file_identity(file);
  const auto read = common::read_journal(journal, base);
  ASSERT_TRUE(read);
  ASSERT_GE(read->payloads.size(), 8u);
  const Json expected = records(root_);
  ASSERT_EQ(expected.size(), 22u);

  // After an entry of no table, a sound one that appends a record once more.
  const std::string sound(read->payloads.back());
  common::append_journal(journal, base, "not an entry of ours");
  common::append_journal(journal, base, sound);
  common::LogCapture capture;
  EXPECT_EQ(records(root_), expected);
}

}  // namespace
}  // namespace nurvex::coding::store
