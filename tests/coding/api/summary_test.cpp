/*
 * Checks summarize_context against the agent store built through the ApiTest fixture's api(),
 * write and records helpers. The "brief" form is a one-line summary with the chunk count, counts
 * per type in order of first appearance, and at most eight key names from classes and functions.
 * "detailed" lists every chunk, and any other verbosity gives the normal form with freshness and
 * code flow. The later tests pin down when a summary indexes first, what it does to access counts,
 * and that answers do not depend on where the record is stored on disk.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api_fixture.hpp"
#include "common/journal.hpp"
#include "common/journaled_files.hpp"
#include "common/mirror_file.hpp"

namespace nurvex::coding::api::testing {
namespace {

class Summary : public ApiTest {
 protected:
  // Scans every stored record for an exact file_path match and returns its access_count, or a null
  // Json when no record has that path.
  Json access_count(const std::string& path) {
    for (const Json& r : records()) {
      if (r["file_path"] == path) return r["access_count"];
    }
    return nullptr;
  }
};

// Nine chunks are counted, including the untyped one and the nameless class. The untyped chunk is
// counted as a block, so "main" makes two blocks. Key names come only from named classes and
// functions (A, f, g, h), so the empty class name, the block, the method and the import are left
// out.
TEST_F(Summary, BriefLineCountsTypesAndNamesClassesAndFunctions) {
  Json untyped = Json::object();
  untyped["name"] = "loose";
  api().index_file("a", "util.py",
                   Json::array({chunk("A", "class", ""), chunk("f", "function", ""),
                                chunk("g", "function", ""), untyped, chunk("h", "function", ""),
                                chunk("main", "block", ""), chunk("A.m", "method", ""),
                                chunk("os", "import", ""), chunk("", "class", "")}));
  // The one-line dump also fixes the key order of a brief answer: status, verbosity, file,
  // language, summary.
  const Json result = api().summarize_context("a", "util.py");
  EXPECT_EQ(common::dump_json(result, common::JsonStyle::OneLine),
            R"({"status": "ok", "verbosity": "brief", "file": "util.py", "language": "python", )"
            R"("summary": "util.py (python): 9 chunks \u2014 2 classes, 3 functions, 2 blocks, )"
            R"(1 methods, 1 imports. Key: A, f, g, h"})");
}

// Ten functions are counted, but the key list stops after the eighth name.
TEST_F(Summary, OnlyTheFirstEightKeyNamesAndAnEmptyRecord) {
  Json many = Json::array();
  for (int i = 1; i <= 10; ++i) many.push_back(chunk("k" + std::to_string(i), "function", ""));
  api().index_file("a", "k.py", many);
  EXPECT_EQ(api().summarize_context("a", "k.py")["summary"],
            "k.py (python): 10 chunks \u2014 10 functions. Key: k1, k2, k3, k4, k5, k6, k7, k8");

  // An empty record still yields both separators: "0 chunks", a dash with nothing after it, and an
  // empty "Key:".
  api().index_file("a", "none.py", Json::array());
  EXPECT_EQ(api().summarize_context("a", "none.py")["summary"],
            "none.py (python): 0 chunks \u2014 . Key: ");
  EXPECT_EQ(api().summarize_context("a", "none.py", "detailed"),
            Json::parse(R"({"status": "ok", "verbosity": "detailed", "file": "none.py",
                            "language": "python", "chunks": [], "total_chunks": 0})"));
}

// A chunk holding only a hash_id is filled to five keys: name and content default to "", type and
// summary to null, and keywords to an empty list.
TEST_F(Summary, DetailedEntriesCarryFiveKeys) {
  Json bare = Json::object();
  bare["hash_id"] = "x";
  api().index_file("a", "d.py", Json::array({bare}));
  const Json result = api().summarize_context("a", "d.py", "detailed");
  EXPECT_EQ(common::dump_json(result["chunks"], common::JsonStyle::OneLine),
            R"([{"name": "", "type": null, "content": "", "summary": null, "keywords": []}])");
  EXPECT_EQ(result["total_chunks"], 1);
}

// Verbosity matching is exact and case-sensitive, so "", "Brief" and "DETAILED" all fall back to
// the normal form. The doubled slash and "./" in the path are normalized, and the normal form
// reports only the base name, "n.py".
TEST_F(Summary, AnyOtherVerbosityGivesTheNormalForm) {
  write("src/n.py", "def run():\n    return 0\n");
  api().index_file("a", "src/n.py");
  for (const std::string verbosity : {"normal", "", "Brief", "DETAILED"}) {
    const Json result = api().summarize_context("a", "./src//n.py", verbosity);
    EXPECT_EQ(result["verbosity"], "normal") << verbosity;
    EXPECT_EQ(result["file"], "n.py");
    EXPECT_EQ(result["freshness"], "fresh");
    EXPECT_TRUE(result["code_flow"].is_object());
    EXPECT_FALSE(result["code_flow"].empty());
  }
}

// A stored file whose content is unchanged is summarized from its record. Indexing runs once (from
// index_file), and the summary adds exactly one access.
TEST_F(Summary, StoredAndUnchangedFileIsNotReindexedAndCountsOneAccess) {
  write("s.py", "x = 1\n");
  api().index_file("a", "s.py");
  const Json before = access_count("s.py");
  api().summarize_context("a", "s.py");
  EXPECT_EQ(access_count("s.py"), before.get<long long>() + 1);
  EXPECT_EQ(api().performance_profile("a")["profile"]["indexing"]["count"], 1);
}

// The first call finds no record and indexes the file: one function plus its body's block gives
// two chunks.
TEST_F(Summary, MissingOrChangedFileIsIndexedFirst) {
  write("new.py", "def fresh_one():\n    return 1\n");
  EXPECT_EQ(api().summarize_context("a", "new.py")["summary"],
            "new.py (python): 2 chunks \u2014 1 functions, 1 blocks. Key: fresh_one");
  write("new.py", "def changed():\n    return 2\n");
  // The rewrite makes the record stale, so this call indexes again (count 2). The brief call after
  // it finds the file unchanged and does not index, so the count stays at 2.
  const Json result = api().summarize_context("a", "new.py", "normal");
  EXPECT_EQ(result["freshness"], "fresh");
  EXPECT_EQ(api().summarize_context("a", "new.py")["summary"],
            "new.py (python): 2 chunks \u2014 1 functions, 1 blocks. Key: changed");
  EXPECT_EQ(api().performance_profile("a")["profile"]["indexing"]["count"], 2);
}

// A stored file that has left the disk is answered from its record with freshness "missing", and
// indexing is not retried.
TEST_F(Summary, DeletedFileIsSummarisedAsStored) {
  write("gone.py", "def kept():\n    return 1\n");
  api().index_file("a", "gone.py");
  fs::remove("gone.py");
  const Json result = api().summarize_context("a", "gone.py", "normal");
  EXPECT_EQ(result["freshness"], "missing");
  EXPECT_EQ(api().performance_profile("a")["profile"]["indexing"]["count"], 1);
}

// The error message carries the normalized path "src/nowhere.py", and the failed lookup leaves no
// record behind.
TEST_F(Summary, NothingStoredAndNothingOnDisk) {
  EXPECT_EQ(api().summarize_context("a", "./src//nowhere.py"),
            Json::parse(R"({"status": "error",
                            "message": "Could not retrieve context: src/nowhere.py"})"));
  EXPECT_TRUE(records().empty());
}

// The record is read alone wherever it lies: in the agent's file written whole, only in the
// file's journal, or in a file whose mirror was lost or is of an earlier version of it.
TEST_F(Summary, EveryVerbosityAnswersAlikeWhereverTheRecordLies) {
  // Restores the journal setting on scope exit, even when an ASSERT below returns early, so later
  // tests keep the default.
  struct Reset {
    ~Reset() { common::set_journal_whole_below_for_tests(0); }
  } reset;
  write("whole.py",
        "class Whole:\n    def m(self):\n        return 1\n\ndef helper():\n    pass\n");
  write("journaled.py", "import os\n\ndef only_in_the_journal(x):\n    return os.sep + x\n");
  api().index_file("a", "whole.py");
  const fs::path file = api().store()._get_agent_path("a") / "file_contexts.json";
  // Captured while only whole.py is stored, so writing it back later gives a mirror of an earlier
  // version of the file.
  const std::string earlier_mirror = common::read_file_bytes(common::mirror_path(file));
  // Large enough for the next record to go to the journal.
  Json many = Json::array();
  for (int i = 0; i < 40; ++i) many.push_back(chunk("f" + std::to_string(i), "function", "pass"));
  api().index_file("a", "other.py", many);
  // Changes the journaling setting only for the write below. The ASSERT then confirms that
  // journaled.py's record went to a journal file.
  common::set_journal_whole_below_for_tests(1, 1 << 20);
  api().index_file("a", "journaled.py");
  ASSERT_TRUE(fs::exists(common::journal_path(file)));

  // Collects nine answers in a fixed order (three paths times three verbosities), so whole vectors
  // can be compared. "./journaled.py" also checks path normalization on the journal route.
  const auto answers = [this] {
    std::vector<Json> all;
    for (const char* path : {"whole.py", "./journaled.py", "other.py"}) {
      for (const char* verbosity : {"brief", "normal", "detailed"}) {
        all.push_back(api().summarize_context("a", path, verbosity));
        EXPECT_EQ(all.back()["status"], "ok") << path << " " << verbosity;
      }
    }
    return all;
  };
  const std::vector<Json> expected = answers();
  // Index 3 is journaled.py at "brief". Its three chunks show the record was read back from the
  // journal intact.
  EXPECT_EQ(expected[3]["summary"],
            "journaled.py (python): 3 chunks \u2014 1 imports, 1 functions, 1 blocks. Key: "
            "only_in_the_journal");

  const struct {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"read by another store", [] {}},
      {"mirror deleted", [&] { fs::remove(common::mirror_path(file)); }},
      {"mirror of an earlier version",
       [&] { common::write_file_atomic(common::mirror_path(file), earlier_mirror); }},
  };
  // Each case drops the current API before touching the files, so no in-memory state survives. A
  // new CodingAPI on "root" then has to read every record from disk and must return the baseline
  // answers.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api_.reset();
    c.change();
    api_ = std::make_unique<CodingAPI>("root");
    EXPECT_EQ(answers(), expected);
  }
}

}  // namespace
}  // namespace nurvex::coding::api::testing
