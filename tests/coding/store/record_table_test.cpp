// An agent's records as a table: changes made, replayed from their journal entries and written
// whole agree with the same changes made to a JSON list.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "coding/store/record_table.hpp"
#include "coding/store/record_values.hpp"
#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/journal.hpp"
#include "common/mirror_file.hpp"
#include "tests/coding/store/store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::coding::store {
namespace {

namespace fs = std::filesystem;
using testing::chunk;
using testing::parse;

Json record(const std::string& path, int chunks) {
  Json r = Json::object();
  r["file_path"] = path;
  r["content_hash"] = "hash of " + path;
  r["id"] = "id-" + path;
  r["chunks"] = Json::array();
  for (int i = 0; i < chunks; ++i)
    r["chunks"].push_back(chunk(path + std::to_string(i), "pass", i + 1));
  r["access_count"] = 1;
  return r;
}

// One change, made on the table and on the list that stands for it.
struct Step {
  std::function<void(RecordTable&)> on_table;
  std::function<void(Json&)> on_list;
};

Step set(std::size_t at, Json value) {
  return {[=](RecordTable& t) { t.set(at, value); }, [=](Json& l) { l[at] = value; }};
}
Step append(Json value) {
  return {[=](RecordTable& t) { t.append(value); }, [=](Json& l) { l.push_back(value); }};
}
Step patch(std::size_t at, Json members) {
  return {[=](RecordTable& t) { t.patch(at, members); },
          [=](Json& l) {
            for (const auto& [name, value] : members.items()) l[at][name] = value;
          }};
}
Step update(std::size_t at, Json value) {
  return {[=](RecordTable& t) { t.update(at, value); }, [=](Json& l) { l[at] = value; }};
}
Json edited(Json r, const std::function<void(Json&)>& edit) {
  edit(r);
  return r;
}
Step erase(std::vector<std::size_t> positions) {
  return {[=](RecordTable& t) { t.erase(positions); },
          [=](Json& l) {
            for (auto it = positions.rbegin(); it != positions.rend(); ++it) l.erase(*it);
          }};
}

const std::vector<Step>& steps() {
  static const std::vector<Step> all = {
      // Updates of the seed records: a stretch of chunks and members, chunks added at the end
      // with a member, members only, and a member gone (the whole record).
      update(0, edited(record("a.py", 2),
                       [](Json& r) {
                         r["chunks"][1]["content"] = "changed";
                         r["access_count"] = 5;
                       })),
      update(3, edited(record("d.py", 2),
                       [](Json& r) {
                         r["chunks"].push_back(chunk("d.py2", "pass", 3));
                         r["extra"] = true;
                       })),
      update(2, edited(record("c.py", 0), [](Json& r) { r["access_count"] = 9; })),
      update(1, edited(record("b.py", 1), [](Json& r) { r.erase("content_hash"); })),
      patch(0, parse(R"({"access_count": 2, "last_accessed_at": "later"})")),
      append(record("new.py", 1)),
      set(1, record("b2.py", 3)),
      erase({0, 2}),
      patch(1, parse(R"({"added": [1, {"x": null}], "file_path": "renamed.py"})")),
      append(parse(R"({"file_path": "\u00e9 \"quoted\".py", "chunks": null, "n": 1.5})")),
      erase({0}),
      set(0, parse(R"({"file_path": "z.py", "chunks": [{"hash_id": "k"}, 3]})")),
      patch(2, parse(R"({"access_count": 7})")),
      update(0, edited(parse(R"({"file_path": "z.py", "chunks": [{"hash_id": "k"}, 3]})"),
                       [](Json& r) { r["chunks"].insert(r["chunks"].begin(), 4); })),
  };
  return all;
}

Json seed_list() {
  return Json::array({record("a.py", 2), record("b.py", 1), record("c.py", 0), record("d.py", 2)});
}

class RecordTableTest : public ::testing::Test {
 protected:
  FileIdentity identity() const { return *common::regular_file_identity(file_); }
  // The seed list written by our writer, opened through its mirror.
  std::shared_ptr<RecordTable> seeded() const {
    RecordTable::of(seed_list())->write_file(file_);
    auto table = RecordTable::from_mirror(file_, identity());
    EXPECT_TRUE(table);
    return table;
  }
  static void expect_list(const RecordTable& table, const Json& list) {
    EXPECT_EQ(*table.records(), list);
    ASSERT_EQ(table.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(*table.record(i), list[i]) << i;
      EXPECT_EQ(table.path_key(i), detail::record_path_key(list[i])) << i;
    }
  }

  tests::support::TempDir dir_{"nurvex-records"};
  fs::path file_ = dir_.path() / "file_contexts.json";
};

TEST_F(RecordTableTest, ChangesAndTheirReplayMakeTheListAJsonArrayWouldHold) {
  const auto table = seeded();
  auto replayed_at_once = RecordTable::from_mirror(file_, identity());
  auto replayed_one_by_one = RecordTable::from_mirror(file_, identity());
  Json list = seed_list();
  for (std::size_t i = 0; i < steps().size(); ++i) {
    SCOPED_TRACE(i);
    steps()[i].on_table(*table);
    steps()[i].on_list(list);
    expect_list(*table, list);
    // Each change alone as its own journal entry.
    const std::string entry = [&] {
      auto step_table = RecordTable::from_mirror(file_, identity());
      for (std::size_t j = 0; j < i; ++j) steps()[j].on_table(*step_table);
      step_table->drop_changes();
      steps()[i].on_table(*step_table);
      return step_table->take_changes();
    }();
    replayed_one_by_one->replay(entry, nullptr);
    expect_list(*replayed_one_by_one, list);
  }
  EXPECT_TRUE(table->has_changes());
  replayed_at_once->replay(table->take_changes(), nullptr);
  EXPECT_FALSE(table->has_changes());
  expect_list(*replayed_at_once, list);
  EXPECT_FALSE(replayed_at_once->has_changes());  // what a journal holds is written already

  // Written whole, each is what dump_json makes of the list; read back, the list again.
  for (const auto& written : {table, replayed_at_once}) {
    written->write_file(file_);
    EXPECT_EQ(common::read_file_bytes(file_), common::dump_json(list));
    const auto reread = RecordTable::from_mirror(file_, identity());
    ASSERT_TRUE(reread);
    expect_list(*reread, list);
  }
}

// The whole list, once made, follows the table's later changes, and a list handed out before a
// change keeps what it held.
TEST_F(RecordTableTest, TheWholeListFollowsTheTable) {
  const auto table = seeded();
  Json list = seed_list();
  table->records();
  for (std::size_t i = 0; i < steps().size(); ++i) {
    SCOPED_TRACE(i);
    const std::shared_ptr<const Json> before = i % 2 == 0 ? table->records() : nullptr;
    const Json held = before ? *before : Json();
    steps()[i].on_table(*table);
    steps()[i].on_list(list);
    EXPECT_EQ(*table->records(), list);
    if (before) {
      EXPECT_EQ(*before, held);
    }
  }
  // A copy changes apart from the table it was made from, whichever holds the list.
  const Json kept = list;
  const auto copy = table->copy();
  copy->append(record("copy.py", 0));
  EXPECT_EQ(*table->records(), kept);
  list.push_back(record("copy.py", 0));
  EXPECT_EQ(*copy->records(), list);
}

// find fails where find_record fails (a record before the match whose "file_path" is not text)
// and finds what it finds, whether the table holds the records or reads them through a mirror.
TEST_F(RecordTableTest, FindAgreesWithFindRecord) {
  const Json lists[] = {
      parse(R"([{"file_path": "a.py"}, {"file_path": 5}, {"file_path": "b.py"}])"),
      parse(R"([{"file_path": ["a.py"]}, {"file_path": "a.py"}])"),
      parse(R"([{"name": "no path"}, {"file_path": null}, {"file_path": "./x/../a.py"}])"),
      parse(R"([{"file_path": "a.py"}, {"file_path": "a.py"}, {"file_path": {}}])"),
  };
  const std::string keys[] = {"a.py", "b.py", ".", "x/../a.py", "absent.py"};
  using Outcome = std::variant<std::ptrdiff_t, std::string>;
  const auto outcome = [](const std::function<std::ptrdiff_t()>& find) -> Outcome {
    try {
      return find();
    } catch (const CorruptFileError&) {
      return "CorruptFileError";
    }
  };
  for (const Json& list : lists) {
    RecordTable::of(list)->write_file(file_);
    const auto tables = {RecordTable::of(list), RecordTable::from_mirror(file_, identity())};
    for (const auto& table : tables) {
      ASSERT_TRUE(table);
      for (const std::string& key : keys) {
        SCOPED_TRACE(list.dump() + " " + key);
        EXPECT_EQ(outcome([&] { return table->find(key); }),
                  outcome([&] { return detail::find_record(list, key); }));
      }
    }
  }
}

// find looks records up by their path key: after each change (a second record of a path, whose
// first stays the one found; a path set or patched away, or to another spelling of a path held;
// positions moved by an erase; a path that is not text) it finds what find_record finds in the
// list, in the copy that changed and in the table the copy was made from.
TEST_F(RecordTableTest, FindFollowsEveryChange) {
  const std::vector<Step> changes = {
      append(record("b.py", 0)),
      set(1, record("e.py", 1)),
      patch(0, parse(R"({"access_count": 3})")),
      patch(2, parse(R"({"file_path": "./a.py"})")),
      erase({0}),
      append(parse(R"({"file_path": 5})")),
      erase({4}),
      set(3, record("e.py", 0)),
      set(0, record("x.py", 0)),
  };
  using Outcome = std::variant<std::ptrdiff_t, std::string>;
  const auto expect_found = [](const RecordTable& table, const Json& list) {
    const auto outcome = [](const std::function<std::ptrdiff_t()>& find) -> Outcome {
      try {
        return find();
      } catch (const CorruptFileError&) {
        return "CorruptFileError";
      }
    };
    for (const std::string key : {"a.py", "b.py", "c.py", "d.py", "e.py", "x.py", "absent.py"}) {
      EXPECT_EQ(outcome([&] { return table.find(key); }),
                outcome([&] { return detail::find_record(list, key); }))
          << list.dump() << " " << key;
    }
  };
  std::shared_ptr<RecordTable> table = seeded();
  Json list = seed_list();
  expect_found(*table, list);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    const Json before = list;
    const std::shared_ptr<RecordTable> changed = table->copy();
    changes[i].on_table(*changed);
    changes[i].on_list(list);
    expect_found(*changed, list);
    expect_found(*table, before);
    table = changed;
  }
}

void expect_same_summary(const RecordSummary& mirrored, const RecordSummary& held) {
  EXPECT_EQ(mirrored.file_path, held.file_path);
  EXPECT_EQ(mirrored.path_key_ok, held.path_key_ok);
  EXPECT_EQ(mirrored.path_key, held.path_key);
  EXPECT_EQ(mirrored.path_key_error, held.path_key_error);
  EXPECT_EQ(mirrored.content_hash, held.content_hash);
  EXPECT_EQ(mirrored.id, held.id);
  EXPECT_EQ(mirrored.chunks_kind, held.chunks_kind);
  ASSERT_EQ(mirrored.chunks.size(), held.chunks.size());
  for (std::size_t j = 0; j < held.chunks.size(); ++j) {
    SCOPED_TRACE(j);
    const ChunkSummary& m = mirrored.chunks[j];
    const ChunkSummary& h = held.chunks[j];
    EXPECT_EQ(m.object, h.object);
    EXPECT_EQ(m.fields.source, h.fields.source);
    EXPECT_EQ(m.fields.start_line, h.fields.start_line);
    EXPECT_EQ(m.fields.end_line, h.fields.end_line);
    EXPECT_EQ(m.fields.vector_key, h.fields.vector_key);
    EXPECT_EQ(m.hash_id, h.hash_id);
    EXPECT_EQ(m.key, h.key);
  }
}

// Searches read the summaries of a table opened from its mirror: they are those of the records,
// whatever odd values the records hold.
TEST_F(RecordTableTest, SummariesFromTheMirrorAreThoseOfTheRecords) {
  const Json list = parse(R"([
    {"file_path": "./pkg/../a.py", "content_hash": "c", "id": "i", "chunks": [
      {"hash_id": "h1", "name": "f", "summary": "s", "content": "def f(): pass", "type": "function",
       "keywords": ["f", 3, null, "g"], "start_line": 2, "end_line": true},
      {"embedding_id": "e2", "hash_id": "", "name": null, "content": 5, "start_line": "x"},
      {"hash_id": 7, "embedding_id": "e3", "end_line": 4.5, "keywords": "not a list"},
      3, null, []]},
    {"file_path": 5, "content_hash": null, "id": 9, "chunks": {"not": "a list"}},
    {"chunks": null},
    {"file_path": "\u00e9/\ud83d\ude00.py", "chunks": [{"content": "", "keywords": []}]}
  ])");
  const auto held = RecordTable::of(list);
  held->write_file(file_);
  const auto written = RecordTable::from_mirror(file_, identity());
  const auto read = RecordTable::from_file(file_, identity());
  for (const auto& mirrored : {written, read}) {
    ASSERT_TRUE(mirrored);
    ASSERT_EQ(mirrored->size(), held->size());
    for (std::size_t i = 0; i < held->size(); ++i) {
      SCOPED_TRACE(i);
      expect_same_summary(mirrored->summary(i), held->summary(i));
    }
  }
}

// Every chunk of the summary that is a record is analysed, with the terms and texts an analysis
// of its fields makes, numbered by the summary's dictionary.
void expect_analysed(const RecordSummary& s) {
  for (const ChunkSummary& c : s.chunks) {
    if (!c.object) continue;
    ASSERT_TRUE(c.analysed);
    const ChunkTerms fresh = analyse_chunk_terms(c.fields.source);
    const std::map<std::string, std::uint8_t> expected(fresh.terms.begin(), fresh.terms.end());
    std::map<std::string, std::uint8_t> numbered;
    for (const TermPlaces& t : c.terms) {
      ASSERT_LT(t.term, s.dictionary_terms.size());
      numbered[std::string(s.dictionary_terms[t.term])] = t.places;
      ASSERT_EQ(s.dictionary->find(s.dictionary_terms[t.term]), t.term);
    }
    EXPECT_EQ(numbered, expected);
    EXPECT_EQ(c.lower_name, fresh.name);
    EXPECT_EQ(c.lower_summary, fresh.summary);
    EXPECT_EQ(c.lower_type, fresh.type);
  }
}

// The journal image holds what the journal made of the file: laid over the file's table it is
// the list with every change, its records analysed; an image written from such a table keeps
// those analyses and adds the new ones, and the file written whole from it numbers every
// analysis by its own dictionary. An image that does not fit is not used.
TEST_F(RecordTableTest, AJournalImageIsTheJournaledListWithItsAnalyses) {
  const auto base = seeded();
  auto table = base->copy();
  Json list = seed_list();
  for (const Step& step : steps()) {
    step.on_table(*table);
    step.on_list(list);
  }
  table->drop_changes();
  const fs::path image = common::journal_image_path(file_);
  const auto written = table->write_journal_image(file_, 7, 4096);
  ASSERT_TRUE(written);
  expect_list(*written, list);
  const auto read = base->with_journal_image(file_);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->nonce, 7u);
  EXPECT_EQ(read->end, 4096u);
  expect_list(*read->table, list);
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    expect_same_summary(read->table->summary(i), table->summary(i));
    expect_analysed(read->table->summary(i));
  }

  // Changed again: the image's analyses carry over, numbered by the new image.
  read->table->append(record("later.py", 2));
  read->table->set(0, record("first.py", 1));
  read->table->drop_changes();
  list.push_back(record("later.py", 2));
  list[0] = record("first.py", 1);
  ASSERT_TRUE(read->table->write_journal_image(file_, 7, 8192));
  const auto again = base->with_journal_image(file_);
  ASSERT_TRUE(again);
  expect_list(*again->table, list);
  for (std::size_t i = 0; i < list.size(); ++i) expect_analysed(again->table->summary(i));

  // Written whole: one dictionary numbers the file's and the image's analyses.
  again->table->write_file(file_);
  const auto folded = RecordTable::from_mirror(file_, identity());
  ASSERT_TRUE(folded);
  expect_list(*folded, list);
  for (std::size_t i = 0; i < list.size(); ++i) expect_analysed(folded->summary(i));

  // Images that do not fit this table or are damaged.
  const auto appended = folded->copy();
  appended->append(record("one more.py", 1));
  appended->drop_changes();
  ASSERT_TRUE(appended->write_journal_image(file_, 7, 8192));
  EXPECT_TRUE(folded->with_journal_image(file_));
  EXPECT_FALSE(RecordTable::of(Json::array())->with_journal_image(file_));  // names records it lacks
  const std::string good = common::read_file_bytes(image);
  for (const std::size_t cut : {std::size_t{0}, std::size_t{20}, good.size() / 2, good.size() - 1}) {
    SCOPED_TRACE(cut);
    common::write_file_atomic(image, good.substr(0, cut));
    EXPECT_FALSE(base->with_journal_image(file_));
  }
  fs::remove(image);
  EXPECT_FALSE(base->with_journal_image(file_));
}

// A mirror whose analysis names a term its dictionary lacks (a damaged mirror) is still read,
// since opening it reads no term; the file written whole from it analyses that chunk afresh.
TEST_F(RecordTableTest, ATermNumberTheDictionaryLacksIsAnalysedAgainWhenWrittenWhole) {
  const auto base = seeded();
  std::string mirror = common::read_file_bytes(common::mirror_path(file_));
  // The mirror's header, then the body's counts; term places follow the tables.
  constexpr std::size_t HEADER = 8 + 4 + 4 + 5 * 8 + 8 + 8;
  const auto count = [&](std::size_t at) {
    std::uint64_t value = 0;
    std::memcpy(&value, mirror.data() + HEADER + at, sizeof value);
    return value;
  };
  const std::uint64_t tables_end = 48 + 96 * count(0) + 200 * count(8) +
                                   16 * (count(16) + count(32)) + 4 * count(40);
  ASSERT_GT(count(24), 0u);
  const std::uint32_t unknown = 0xFFFFFFF0;
  std::memcpy(mirror.data() + HEADER + ((tables_end + 7) & ~std::uint64_t{7}), &unknown,
              sizeof unknown);
  common::write_file_atomic(common::mirror_path(file_), mirror);
  const auto damaged = RecordTable::from_mirror(file_, identity());
  ASSERT_TRUE(damaged);
  expect_list(*damaged, seed_list());

  damaged->write_file(file_);
  const auto written = RecordTable::from_mirror(file_, identity());
  ASSERT_TRUE(written);
  for (std::size_t i = 0; i < written->size(); ++i) expect_analysed(written->summary(i));
}

// A text such as a file's code flow skeleton of `nodes` nodes.
std::string skeleton_text(int nodes, const std::string& kind = "processing") {
  Json children = Json::array();
  for (int i = 0; i < nodes; ++i) {
    children.push_back(
        {{"id", kind.substr(0, 1) + std::to_string(i)}, {"type", kind}, {"line", i}});
  }
  return common::dump_json(Json{{"tree", {{"children", children}}}}, common::JsonStyle::OneLine);
}

// A record stored again is journaled as what changed in it: its members, of its chunks the
// stretch that changed, of a long text the places that changed; only a record whose members
// went or moved, or whose every chunk changed, is journaled whole. Replayed, each entry makes
// the same record and summary.
TEST_F(RecordTableTest, AnUpdateJournalsWhatChanged) {
  Json big = record("big.py", 200);
  struct Case {
    const char* what;
    std::function<void(Json&)> edit;
    const char* kind;
    std::size_t at_most;  // bytes of the journal entry
  };
  const std::string skeleton = skeleton_text(200);
  const Case cases[] = {
      {"counted again", [](Json& r) { r["access_count"] = 2; }, "patch", 100},
      {"one chunk changed", [](Json& r) { r["chunks"][100]["content"] = "return 1"; }, "update",
       400},
      {"a chunk appended", [](Json& r) { r["chunks"].push_back(chunk("new", "pass", 900)); },
       "update", 400},
      {"a chunk removed", [](Json& r) { r["chunks"].erase(0); }, "update", 150},
      {"a member added",
       [](Json& r) {
         r["extra"] = Json::array({1, 2});
       },
       "patch", 100},
      {"a long text changed in two places",
       [&](Json& r) {
         std::string text = skeleton;
         text.replace(text.find("\"p17\""), 5, "\"p17b\"");
         r["compact_skeleton"] = text + "{\"extra\": 1}";
       },
       "update", 200},
      {"a long text changed all over",
       [&](Json& r) { r["compact_skeleton"] = skeleton_text(200, "other"); }, "patch", SIZE_MAX},
      {"every chunk changed",
       [](Json& r) {
         for (Json& c : r["chunks"]) c["content"] = "changed";
       },
       "set", SIZE_MAX},
      {"a member gone", [](Json& r) { r.erase("id"); }, "set", SIZE_MAX},
      {"members in another order",
       [](Json& r) {
         const Json id = r["id"];
         r.erase("id");
         r["id"] = id;
       },
       "set", SIZE_MAX},
  };
  big["compact_skeleton"] = skeleton;
  RecordTable::of(Json::array({record("first.py", 1), big}))->write_file(file_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json after = edited(big, c.edit);
    const auto table = RecordTable::from_mirror(file_, identity());
    ASSERT_TRUE(table);
    table->update(1, after);
    const std::string entry = table->take_changes();
    const Json change = parse(entry).at(0);
    EXPECT_TRUE(change.contains(c.kind)) << entry.substr(0, 200);
    if (c.at_most != SIZE_MAX) {
      EXPECT_LE(entry.size(), c.at_most);
    }
    const auto replayed = RecordTable::from_mirror(file_, identity());
    replayed->replay(entry, nullptr);
    for (const RecordTable* t : {table.get(), replayed.get()}) {
      EXPECT_EQ(*t->record(1), after);
      expect_same_summary(t->summary(1), RecordTable::of(Json::array({after}))->summary(0));
    }
  }
}

// Many changes in part of one large record, made by a writer and replayed one after another by
// a reader: each leaves the record and summary that the whole record has, summaries handed out
// earlier stay readable after the tables are gone, and an edit is checked against the text as
// the changes before it left it.
TEST_F(RecordTableTest, ChangesInPartOneAfterAnotherMakeEachRecordAndSummary) {
  Json big = record("big.py", 200);
  big["compact_skeleton"] = skeleton_text(200);
  const auto grow = [](const std::string& node, const std::string& by) {
    return [=](Json& r) {
      std::string text = r["compact_skeleton"];
      text.replace(text.find(node), node.size(), node + by);
      r["compact_skeleton"] = text;
    };
  };
  const std::vector<std::function<void(Json&)>> edits = {
      [](Json& r) {
        r["chunks"][100]["content"] = "return 1";
        r["content_hash"] = "second";
      },
      // The chunk the first change put there changed again, and once more with its neighbours.
      [](Json& r) { r["chunks"][100]["content"] = "return 2"; },
      [](Json& r) {
        for (int i = 99; i <= 101; ++i) r["chunks"][i]["summary"] = "edited";
      },
      [&](Json& r) {
        grow("\"p17\"", "7")(r);
        grow("\"p170\"", "0")(r);
      },
      [&](Json& r) {
        r["chunks"].push_back(chunk("added", "pass", 900));
        grow("\"p3\"", "33")(r);
      },
      [](Json& r) { r["access_count"] = 4; },
      [](Json& r) {
        r["chunks"].erase(0);
        r["content_hash"] = "third";
        r["id"] = "id again";
      },
      [](Json& r) {
        std::string text = r["compact_skeleton"];
        r["compact_skeleton"] = text.substr(0, text.size() - 2) + ",{\"id\": \"end\"}]}}";
      },
  };
  RecordTable::of(Json::array({record("first.py", 1), big}))->write_file(file_);
  std::shared_ptr<RecordTable> writer = RecordTable::from_mirror(file_, identity());
  std::shared_ptr<RecordTable> reader = RecordTable::from_mirror(file_, identity());
  ASSERT_TRUE(writer && reader);
  std::vector<Json> made;
  std::vector<std::shared_ptr<const RecordSummary>> handed_out;
  Json now = big;
  for (std::size_t i = 0; i < edits.size(); ++i) {
    SCOPED_TRACE(i);
    edits[i](now);
    writer->update(1, now);
    const std::string entry = writer->take_changes();
    EXPECT_LT(entry.size(), 2000u) << entry.substr(0, 200);
    reader->replay(entry, nullptr);
    const auto whole = RecordTable::of(Json::array({now}));
    for (const RecordTable* t : {writer.get(), reader.get()}) {
      EXPECT_EQ(*t->record(1), now);
      EXPECT_EQ(*t->record(1), now);  // read again from the same changes
      expect_same_summary(t->summary(1), whole->summary(0));
    }
    made.push_back(now);
    handed_out.push_back(reader->summary_handle(1));
  }
  // A record read stays as it was read while the writer changes it further.
  {
    const std::shared_ptr<RecordTable> changed = writer->copy();
    changed->patch(1, parse(R"({"access_count": 99})"));
    const std::shared_ptr<const Json> read = changed->record(1);
    EXPECT_EQ(read->at("access_count"), 99);
    changed->patch(1, parse(R"({"access_count": 100})"));
    EXPECT_EQ(read->at("access_count"), 99);
    EXPECT_EQ(changed->record(1)->at("access_count"), 100);
    EXPECT_EQ(*writer->record(1), now);
  }
  // An edit of the skeleton fits up to the end of the text the changes left, and not past it.
  const std::size_t size = now["compact_skeleton"].get_ref<const std::string&>().size();
  const auto edit_at = [](std::size_t at) {
    return R"([{"update": 1, "edits": {"compact_skeleton": [[)" + std::to_string(at) +
           R"(, 0, "x"]]}, "members": {}}])";
  };
  std::shared_ptr<RecordTable> copy = reader->copy();
  EXPECT_THROW(copy->replay(edit_at(size + 1), nullptr), CorruptFileError);
  EXPECT_THROW(copy->replay(R"([{"update": 1, "chunks": {"at": 200, "remove": 1, "insert": []},
                                 "members": {}}])",
                            nullptr),
               CorruptFileError);
  EXPECT_EQ(*copy->record(1), now);
  // A member set to what edits cannot change.
  EXPECT_THROW(copy->replay(R"([{"patch": 1, "members": {"compact_skeleton": 3}},
                                {"update": 1, "edits": {"compact_skeleton": [[0, 0, "x"]]},
                                 "members": {}}])",
                            nullptr),
               CorruptFileError);
  EXPECT_NO_THROW(reader->replay(edit_at(size), nullptr));
  EXPECT_EQ(reader->record(1)->at("compact_skeleton"),
            now["compact_skeleton"].get<std::string>() + "x");
  writer.reset();
  reader.reset();
  copy.reset();
  // The summaries handed out keep what they read.
  for (std::size_t i = 0; i < handed_out.size(); ++i) {
    SCOPED_TRACE(i);
    expect_same_summary(*handed_out[i], RecordTable::of(Json::array({made[i]}))->summary(0));
  }
}

// Journal entries that are not changes of this list are refused whole: readers stop there.
TEST_F(RecordTableTest, ReplayRefusesEntriesThatDoNotFitTheList) {
  const char* entries[] = {
      "not json",
      R"({"append": {}})",
      R"([{"set": 9, "record": {}}])",
      R"([{"set": -1, "record": {}}])",
      R"([{"set": 0, "record": [1]}])",
      R"([{"patch": 0, "members": 3}])",
      R"([{"update": 0, "chunks": {"at": 3, "remove": 0, "insert": []}, "members": {}}])",
      R"([{"update": 0, "chunks": {"at": 1, "remove": 2, "insert": []}, "members": {}}])",
      R"([{"update": 2, "chunks": {"at": 0, "remove": 1, "insert": []}, "members": {}}])",
      R"([{"update": 4, "members": {}}])",
      R"([{"update": 0, "chunks": {"at": 0, "remove": 0, "insert": {}}, "members": {}}])",
      R"([{"update": 0, "chunks": {"at": -1, "remove": 0, "insert": []}, "members": {}}])",
      R"([{"update": 0, "chunks": [0, 0, []], "members": {}}])",
      R"([{"update": 0, "chunks": {"at": 0, "remove": 0, "insert": []}}])",
      R"([{"update": 0, "edits": {"id": [[0, 99, "x"]]}, "members": {}}])",
      R"([{"update": 0, "edits": {"id": [[3, 0, "x"], [1, 0, "y"]]}, "members": {}}])",
      R"([{"update": 0, "edits": {"absent": [[0, 0, "x"]]}, "members": {}}])",
      R"([{"update": 0, "edits": {"access_count": [[0, 0, "x"]]}, "members": {}}])",
      R"([{"update": 0, "edits": {"id": [[0, 0, "\u00e9"]]}, "members": {}}])",
      R"([{"update": 0, "edits": {"id": [[0, 0]]}, "members": {}}])",
      R"([{"update": 0, "edits": [], "members": {}}])",
      R"([{"erase": [1, 0]}])",
      R"([{"erase": [0, 0]}])",
      R"([{"erase": [4]}])",
      R"([{"erase": "0"}])",
      R"([{"append": 1}])",
      R"([{"unknown": 1}])",
      R"([3])",
  };
  for (const char* entry : entries) {
    auto table = RecordTable::of(seed_list());
    EXPECT_THROW(table->replay(entry, nullptr), CorruptFileError) << entry;
  }
}

}  // namespace
}  // namespace nurvex::coding::store
