// The symbol index held in memory: its file text and its symbols after sequences of changes, and
// that the path -> symbols side keeps in step with the symbol -> paths side.
#include <algorithm>
#include <random>

#include "coding/store/held_formats.hpp"
#include "coding/store/symbol_index.hpp"
#include "store_fixture.hpp"

namespace nurvex::coding::store::testing {
namespace {

// SymbolIndex keeps symbol -> paths and, beside it, path -> symbols, and these tests check that
// both sides stay in step. index_file_text and index_from_text go through the held file format,
// and one_line checks that the file text, to_global_index and size all agree. The table test
// applies Update, Add, Remove and Clear steps and compares the exact one-line text, key order
// included, then checks that an index read back from its own text reacts to a further update in
// the same way. The random test compares 3000 steps against reference_remove, a full scan of every
// symbol, and reads the index back from its text every 100 rounds.
std::string index_file_text(const SymbolIndex& index) {
  return common::whole_text(
      [&](const common::TextSink& sink) { detail::write_index_file(index, sink); });
}

SymbolIndex index_from_text(const std::string& text) {
  // The result's table is dereferenced without a check, so only texts that parse as an index
  // object are passed in.
  return *detail::parse_index_file("global_index.json", common::ReadResult{text, {}})
              .table->index();
}

// The index as its file holds it, on one line; the symbols handed to callers must agree.
std::string one_line(const SymbolIndex& index) {
  // Parsing and dumping on one line makes the comparison independent of the written file's
  // spacing.
  const std::string file_text =
      common::dump_json(parse(index_file_text(index)), common::JsonStyle::OneLine);
  Json handed_out = Json::object();
  for (const auto& [symbol, paths] : index.to_global_index()) handed_out[symbol] = paths;
  EXPECT_EQ(common::dump_json(handed_out, common::JsonStyle::OneLine), file_text);
  EXPECT_EQ(index.size(), handed_out.size());
  return file_text;
}

struct Step {
  enum Kind { Update, Add, Remove, Clear } kind;
  std::vector<std::string> names;  // Update, Add: the file's symbols; Remove: the paths
  std::string path = {};           // Update, Add: the file
};

// What storing a file does to the index.
void update(SymbolIndex& index, const std::string& path, const std::vector<std::string>& symbols) {
  // Storing a file removes its path first and then adds it again. Symbols the removal emptied
  // disappear, and the re-added ones go after the existing keys: a.py {f,g,h}, then b.py {g}, then
  // a.py {h,i} gives g:[b.py], h:[a.py], i:[a.py].
  index.remove_paths({path});
  index.add_path(path, symbols);
}

void apply(SymbolIndex& index, const Step& step) {
  switch (step.kind) {
    case Step::Update: update(index, step.path, step.names); break;
    case Step::Add: index.add_path(step.path, step.names); break;
    case Step::Remove: index.remove_paths(step.names); break;
    case Step::Clear: index.clear(); break;
  }
}

TEST(SymbolIndexTest, ChangesGiveTheFileTextInOrder) {
  struct Case {
    const char* name;
    const char* file;
    std::vector<Step> steps;
    const char* expected;
  };
  const Case cases[] = {
      {"a re-update that drops symbols re-adds the kept ones last", "{}",
       {{Step::Update, {"f", "g", "h"}, "a.py"},
        {Step::Update, {"g"}, "b.py"},
        {Step::Update, {"h", "i"}, "a.py"}},
       R"({"g": ["b.py"], "h": ["a.py"], "i": ["a.py"]})"},
      {"a path in many symbols leaves all of them", R"({"A": ["x", "y"], "B": ["y"], "C": ["x"], "D": ["y", "x"]})",
       {{Step::Remove, {"x"}}},
       R"({"A": ["y"], "B": ["y"], "D": ["y"]})"},
      {"an absent path changes nothing", R"({"A": ["x"], "B": []})",
       {{Step::Remove, {"nowhere"}}, {Step::Update, {}, "elsewhere"}},
       R"({"A": ["x"], "B": []})"},
      {"a symbol with no paths in the file stays in place", R"({"A": [], "B": ["x"]})",
       {{Step::Remove, {"x"}}, {Step::Update, {"A", "C"}, "y"}},
       R"({"A": ["y"], "C": ["y"]})"},
      {"several paths at once", R"({"A": ["x", "y"], "B": ["y", "z"], "C": ["z"]})",
       {{Step::Remove, {"x", "y"}}},
       R"({"B": ["z"], "C": ["z"]})"},
      {"a hand-written duplicate loses one occurrence per removal", R"({"A": ["x", "x", "y"], "B": ["x"]})",
       {{Step::Update, {"A", "B"}, "x"}},
       R"({"A": ["x", "y"], "B": ["x"]})"},
      {"the same path twice in one removal", R"({"A": ["x", "x", "y"], "B": ["x"]})",
       {{Step::Remove, {"x", "x"}}},
       R"({"A": ["y"]})"},
      {"dropping most symbols, then adding after them", R"({"A": ["x"], "B": ["x"], "C": ["y"], "D": ["x"]})",
       {{Step::Remove, {"x"}}, {Step::Update, {"A", "C"}, "x"}, {Step::Remove, {"y"}}},
       R"({"C": ["x"], "A": ["x"]})"},
      {"clear, then update", R"({"A": ["x"]})",
       {{Step::Clear, {}}, {Step::Update, {"B"}, "y"}, {Step::Update, {"A", "B"}, "x"}},
       R"({"B": ["y", "x"], "A": ["x"]})"},
      {"adding a path to symbols that list it already, once or twice, adds it to the others only",
       R"({"A": ["x", "y"], "B": ["y", "x", "x"]})",
       {{Step::Add, {"A", "B", "C"}, "x"}, {Step::Add, {"C"}, "y"}},
       R"({"A": ["x", "y"], "B": ["y", "x", "x"], "C": ["x", "y"]})"},
      {"every symbol dropped", R"({"A": ["x"], "B": ["x"]})",
       {{Step::Remove, {"x"}}, {Step::Update, {"B"}, "y"}},
       R"({"B": ["y"]})"},
  };
  for (const Case& c : cases) {
    SymbolIndex index = index_from_text(c.file);
    for (const Step& step : c.steps) apply(index, step);
    EXPECT_EQ(one_line(index), c.expected) << c.name;
    // Read back from its own text, the index goes on the same way.
    SymbolIndex reread = index_from_text(index_file_text(index));
    update(index, "late", {"A", "Z"});
    update(reread, "late", {"A", "Z"});
    EXPECT_EQ(one_line(index), one_line(reread)) << c.name;
  }
}

TEST(SymbolIndexTest, KnowsWhichPathsItHolds) {
  SymbolIndex index = index_from_text(R"({"A": ["x", "y"], "B": ["y"], "C": []})");
  // C lists no path, so only x and y count as held.
  EXPECT_TRUE(index.holds_path("x"));
  EXPECT_TRUE(index.holds_path("y"));
  EXPECT_FALSE(index.holds_path("z"));
  index.remove_paths({"y"});
  EXPECT_FALSE(index.holds_path("y"));
  update(index, "z", {"C"});
  EXPECT_TRUE(index.holds_path("z"));
  index.clear();
  EXPECT_FALSE(index.holds_path("x"));
}

TEST(SymbolIndexTest, ACopyChangesApartFromItsOriginal) {
  SymbolIndex original = index_from_text(R"({"A": ["x"], "B": ["x", "y"]})");
  SymbolIndex copy = original;
  // Changes to the copy, including removing y, must leave both sides of the original unchanged.
  update(copy, "x", {"C"});
  copy.remove_paths({"y"});
  EXPECT_EQ(one_line(original), R"({"A": ["x"], "B": ["x", "y"]})");
  EXPECT_EQ(one_line(copy), R"({"C": ["x"]})");
  update(original, "y", {"A"});
  EXPECT_EQ(one_line(original), R"({"A": ["x", "y"], "B": ["x"]})");
}

// The index as it was kept before the side index: every change scans every symbol.
void reference_remove(GlobalIndex& index, const std::vector<std::string>& paths) {
  // Rebuilds the index symbol by symbol, removing one occurrence of each listed path from every
  // symbol.
  GlobalIndex kept;
  for (auto it = index.begin(); it != index.end(); ++it) {
    std::vector<std::string> listed = it.value();
    bool removed = false;
    for (const std::string& path : paths) {
      const auto found = std::find(listed.begin(), listed.end(), path);
      if (found == listed.end()) continue;
      listed.erase(found);
      removed = true;
    }
    // A symbol is dropped only when this removal emptied it; one that was already empty stays.
    if (!removed || !listed.empty()) kept.insert(std::make_pair(it.key(), std::move(listed)));
  }
  index = std::move(kept);
}

// Long random sequences over few names, so symbols are dropped, re-added and compacted away
// many times over.
TEST(SymbolIndexTest, LongSequencesMatchAFullScan) {
  // The fixed seed makes every run see the same 3000 steps.
  std::mt19937 random(20261214);
  const auto pick = [&random](const char* prefix, int count) {
    return prefix + std::to_string(std::uniform_int_distribution<int>(0, count - 1)(random));
  };
  GlobalIndex expected;
  SymbolIndex index;
  for (int round = 0; round < 3000; ++round) {
    const int kind = std::uniform_int_distribution<int>(0, 99)(random);
    // 70 percent of the rounds store a file: one of 8 paths with 0 to 5 symbols drawn from 20.
    if (kind < 70) {
      const std::string path = pick("p", 8);
      std::vector<std::string> symbols;
      for (int n = std::uniform_int_distribution<int>(0, 5)(random); n > 0; --n) {
        symbols.push_back(pick("S", 20));
      }
      reference_remove(expected, {path});
      for (const std::string& symbol : symbols) {
        auto& listed = expected[symbol];
        // A symbol drawn twice gets the path only once in the model, as the index is expected to
        // do.
        if (std::find(listed.begin(), listed.end(), path) == listed.end()) listed.push_back(path);
      }
      update(index, path, symbols);
    } else if (kind < 98) {
      // Removals draw from 10 paths, so p8 and p9, never stored, test absent paths, and both draws
      // may be the same path.
      const std::vector<std::string> paths = {pick("p", 10), pick("p", 10)};
      reference_remove(expected, paths);
      index.remove_paths(paths);
    } else {
      // Only 2 percent of the rounds clear both.
      expected.clear();
      index.clear();
    }
    ASSERT_EQ(index.to_global_index(), expected) << "round " << round;
    // Every 100 rounds the index is replaced by its read-back form, so later rounds also test an
    // index built from text.
    if (round % 100 == 0) index = index_from_text(index_file_text(index));
  }
}

}  // namespace
}  // namespace nurvex::coding::store::testing
