/*
 * Tests for indexing one file into agent "a": reading it from disk or taking supplied chunks,
 * splitting Python into named units with summaries, and timing each successful call in the
 * performance profile. Most tests index through the API, then inspect the stored records, the
 * embedded texts or the profile's indexing count. Several tests build real files, folders, FIFOs
 * and symbolic links to check which paths may be read in the default mode and in the mode confined
 * to the working folder. detail::source_path_refusal is tested directly, returning no value when a
 * path may be read and the reason otherwise.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "api_fixture.hpp"
#include "common/errors.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"

namespace nurvex::coding::api::testing {
namespace {

using Indexing = ApiTest;

// Each timed index_file call adds one to this count, so it tells which calls finished.
std::int64_t indexing_count(CodingAPI& api) {
  return api.performance_profile("a")["profile"]["indexing"]["count"].get<std::int64_t>();
}

// A non-string message counts as no match rather than throwing in get.
bool starts_with(const Json& message, const std::string& prefix) {
  return message.is_string() && message.get<std::string>().starts_with(prefix);
}

TEST_F(Indexing, FileFromDiskIsChunkedGivenSummariesAndTimed) {
  write("src/app.py", "def load():\n    return 1\n\n\nclass Store:\n    def save(self):\n        pass\n");
  const Json receipt = api().index_file("a", "src/app.py");
  // Four chunks: load, the block of load's body, the class Store and its method save.
  EXPECT_EQ(receipt, Json::parse(R"({"file_path": "src/app.py", "message": "File chunks stored. Count: 4"})"));
  EXPECT_EQ(indexing_count(api()), 1);

  const Json stored = records().at(0);
  EXPECT_EQ(stored["language"], "python");
  std::vector<std::string> summaries;
  for (const Json& c : stored["chunks"]) summaries.push_back(c["summary"].get<std::string>());
  EXPECT_EQ(summaries, (std::vector<std::string>{"Code unit: load", "Code unit: load.block",
                                                 "Code unit: Store", "Code unit: Store.save"}));
  // One embedded text per stored chunk.
  EXPECT_EQ(embedded_texts().size(), 4u);
}

TEST_F(Indexing, NonPythonFileIsOneWholeFileChunkNamedAfterItsFileName) {
  write("docs/notes.md", "# Notes\nsome text\n");
  api().index_file("a", "docs/notes.md");
  const Json chunks = records().at(0)["chunks"];
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0]["type"], "file");
  // The summary uses the file name alone, not its folder, and the language comes from the
  // extension.
  EXPECT_EQ(chunks[0]["summary"], "Code unit: notes.md");
  EXPECT_EQ(records().at(0)["language"], "markdown");
}

TEST_F(Indexing, UnparsablePythonFallsBackToOneWholeFileChunk) {
  write("broken.py", "def (:\n");
  const Json receipt = api().index_file("a", "broken.py");
  EXPECT_EQ(receipt["message"], "File chunks stored. Count: 1");
  EXPECT_EQ(records().at(0)["chunks"][0]["summary"], "Code unit: broken.py");
}

TEST_F(Indexing, UndecodableBytesAndCarriageReturnsAreReadLeniently) {
  // 0xff cannot be decoded, and both "\r\n" and a lone "\r" appear.
  write("raw.txt", "a\xff" "b\r\nc\rd");
  api().index_file("a", "raw.txt");
  const std::string content = records().at(0)["chunks"][0]["content"].get<std::string>();
  // The bad byte is expected back as the Unicode replacement character, with the text on both
  // sides kept.
  EXPECT_TRUE(common::contains(content, "a\xEF\xBF\xBD" "b")) << content;
  EXPECT_FALSE(common::contains(content, "\r")) << content;
}

TEST_F(Indexing, ErrorResultsRecordNoTimingAndStoreNothing) {
  // 64 bytes is over the limit of 32 set below, so this file fails on size alone.
  write("big.txt", std::string(64, 'x'));
  mkdir("folder", 0755);
  mkfifo("pipe", 0644);
  common::set_max_source_bytes(32);
  const struct {
    std::string path;
    std::string prefix;
  } cases[] = {
      {"src/missing.py", "File not found for auto-chunking: src/missing.py"},
      {std::string("a\0b.py", 6), std::string("File not found for auto-chunking: a\0b.py", 40)},
      {"folder", "Auto-chunking failed: "},
      {"pipe", "Auto-chunking failed: "},       // a FIFO is never opened for reading
      {"/dev/zero", "Auto-chunking failed: "},  // nor is a device
      {"/dev/stdin", "Auto-chunking failed: "},
      {"big.txt", "Auto-chunking failed: "},  // beyond the source size limit
  };
  for (const auto& c : cases) {
    const Json result = api().index_file("a", c.path);
    // An error answer has only the two keys status and message, with no file_path.
    ASSERT_EQ(result.size(), 2u) << c.path;
    EXPECT_EQ(result["status"], "error") << c.path;
    EXPECT_TRUE(starts_with(result["message"], c.prefix)) << result["message"];
  }
  // After the limit is restored the missing file still reports as not found, not as a size
  // failure.
  common::reset_max_source_bytes();
  EXPECT_EQ(api().index_file("a", "src/missing.py")["message"],
            "File not found for auto-chunking: src/missing.py");
  // No error call was timed and nothing was stored.
  EXPECT_EQ(indexing_count(api()), 0);
  EXPECT_TRUE(records().empty());
}

TEST_F(Indexing, LinksOutOfTheWorkingFolderAndKernelFilesAreNotRead) {
  embedding::testing::TempDir outside_dir;
  const fs::path outside = fs::canonical(outside_dir.path());
  write((outside / "secret.py").string(), "def secret():\n    return 'outside'\n");
  write("src/app.py", "def app():\n    return 1\n");
  fs::create_symlink(outside / "secret.py", "linked.py");
  fs::create_symlink(outside, "linked_dir");
  // A link inside the folder that leads to a kernel file must be refused like the kernel path
  // itself.
  fs::create_symlink("/proc/self/environ", "environ.txt");
  fs::create_symlink("src/app.py", "inner.py");
  fs::create_symlink("src", "inner_dir");
  // A plain relative path with ".." that lands outside the folder; it is a path, not a link, so it
  // is read below.
  const std::string relative_outside =
      fs::relative(outside / "secret.py", fs::current_path()).string();

  const std::string refused = "Auto-chunking failed: refused \"";
  for (const std::string& path :
       {std::string("linked.py"), std::string("linked_dir/secret.py"),
        (fs::current_path() / "linked.py").string(), std::string("environ.txt"),
        std::string("/proc/self/environ"), std::string("/proc/version"),
        std::string("/dev/../proc/self/status"), std::string("/sys/kernel/../kernel")}) {
    const Json result = api().index_file("a", path);
    // Skips a path whose target does not exist on the machine running the test, since there the
    // error may be "not found".
    if (result.contains("status") && !fs::exists(path)) continue;  // not on this machine
    EXPECT_EQ(result["status"], "error") << path;
    EXPECT_TRUE(starts_with(result["message"], refused + path + "\": ")) << result["message"];
  }
  // delta_update refuses the same way, under its own "Chunking failed" prefix.
  EXPECT_TRUE(starts_with(api().delta_update("a", "linked.py")["message"],
                          "Chunking failed: refused \"linked.py\": "));
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(indexing_count(api()), 0);

  // Links inside the working folder and plain paths to ordinary files, wherever they are, are read.
  for (const std::string& path : {std::string("inner.py"), std::string("inner_dir/app.py"),
                                  (outside / "secret.py").string(), relative_outside}) {
    // Each source holds one function of two lines, so two chunks: the function and its body's
    // block.
    EXPECT_EQ(api().index_file("a", path)["message"], "File chunks stored. Count: 2") << path;
  }
}

// The tools' reading: only what lies inside the working folder once ".." and links are resolved,
// however the path spells it.
TEST_F(Indexing, ConfinedToTheWorkingFolderOnlyFilesInsideItAreRead) {
  embedding::testing::TempDir outside_dir;
  const fs::path outside = fs::canonical(outside_dir.path());
  const fs::path folder = fs::current_path();
  write((outside / "secret.py").string(), "def secret():\n    return 'outside'\n");
  write("src/app.py", "def app():\n    return 1\n");
  // Paths through this link lie inside the working folder once resolved, so they are accepted
  // below.
  fs::create_symlink(folder, outside / "project");  // the working folder under another name
  fs::create_symlink("src/app.py", "inner.py");
  // Unlike api(), this instance reads only inside the working folder.
  CodingAPI confined("root", SourceReads::WorkingFolderOnly);

  const std::string outside_folder = "it lies outside the working folder \"" + folder.string() + "\"";
  for (const std::string& path :
       {(outside / "secret.py").string(), fs::relative(outside / "secret.py", folder).string(),
        std::string("src/../") + fs::relative(outside / "secret.py", folder).string()}) {
    // index_file quotes the path as given, while summarize_context reports it normalized.
    EXPECT_EQ(confined.index_file("a", path)["message"],
              "Auto-chunking failed: refused \"" + path + "\": " + outside_folder);
    EXPECT_EQ(confined.summarize_context("a", path)["message"],
              "Could not retrieve context: " + common::normalize_path(path) + " (refused: " +
                  outside_folder + ")");
  }
  EXPECT_TRUE(records().empty());

  for (const std::string& path :
       {std::string("src/app.py"), std::string("inner.py"), (folder / "src/app.py").string(),
        (outside / "project" / "src" / "app.py").string(), std::string("src/../src/app.py")}) {
    EXPECT_EQ(confined.index_file("a", path)["message"], "File chunks stored. Count: 2") << path;
  }

  // A file outside, stored from the agent's own chunks, is summarised as stored; it is not read
  // to tell its freshness.
  confined.index_file("a", (outside / "secret.py").string(),
                      Json::array({chunk("secret", "function", "line:1 def secret(): ...")}));
  write((outside / "secret.py").string(), "def secret():\n    return 'changed'\n");
  const Json summary = confined.summarize_context("a", (outside / "secret.py").string(), "normal");
  EXPECT_EQ(summary["status"], "ok");
  // Freshness would need the file read, so despite the change it stays "unknown".
  EXPECT_EQ(summary["freshness"], "unknown");
}

// A path where nothing exists (a stored file deleted since) lies where its nearest existing
// folder is: inside the working folder it may be looked for, so its freshness reads "missing";
// outside it, or past a link that leads out, it stays refused.
TEST_F(Indexing, APathThatDoesNotExistIsJudgedByWhereItWouldLie) {
  embedding::testing::TempDir outside_dir;
  const fs::path outside = fs::canonical(outside_dir.path());
  const fs::path folder = fs::current_path();
  write("src/app.py", "x = 1\n");
  // A link whose target lies inside; paths through it are judged by where they resolve.
  fs::create_symlink(folder / "src", "inner");      // a link that stays inside
  fs::create_symlink(outside, "out");               // a link that leads outside
  fs::create_symlink(folder, outside / "project");  // the working folder under another name
  const std::string outside_reason =
      "it lies outside the working folder \"" + folder.string() + "\"";
  const std::string out_link_reason =
      "the symbolic link \"" + (folder / "out").string() + "\" leads outside the working folder";

  struct Case {
    std::string path;
    std::optional<std::string> refusal;
  };
  // A missing path is judged by its nearest existing folder: "new/deeper" does not exist, so the
  // working folder itself decides.
  const std::vector<Case> cases = {
      {"gone.py", std::nullopt},
      {"./src//gone.py", std::nullopt},
      {(folder / "gone.py").string(), std::nullopt},
      {"new/deeper/gone.py", std::nullopt},
      {(folder / "new/deeper/gone.py").string(), std::nullopt},
      {"src/../gone.py", std::nullopt},
      {"inner/gone.py", std::nullopt},
      {(outside / "project" / "new" / "gone.py").string(), std::nullopt},
      {(outside / "gone.py").string(), outside_reason},
      {(outside / "new" / "gone.py").string(), outside_reason},
      {fs::relative(outside / "gone.py", folder).string(), outside_reason},
      {"out/gone.py", out_link_reason},
      {"out/new/gone.py", out_link_reason},
      {"/proc/self/gone",
       "files of the kernel's virtual file systems (/proc, /sys, /dev) are not read"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::source_path_refusal(c.path, SourceReads::WorkingFolderOnly), c.refusal)
        << c.path;
  }
  // Files that exist are judged as before.
  EXPECT_EQ(detail::source_path_refusal("inner/app.py", SourceReads::WorkingFolderOnly),
            std::nullopt);
  // The link itself, which exists, is refused with the same reason as paths through it.
  EXPECT_EQ(detail::source_path_refusal("out", SourceReads::WorkingFolderOnly), out_link_reason);
}

TEST_F(Indexing, SuppliedChunksArePassedOnAsTheyAre) {
  // An empty list counts as supplied: nothing is read, the missing file is stored empty.
  EXPECT_EQ(api().index_file("a", "src/missing.py", Json::array()),
            Json::parse(R"({"file_path": "src/missing.py", "message": "File chunks stored. Count: 0"})"));
  const Json supplied = Json::array({chunk("f", "function", "line:1 def f(): pass")});
  api().index_file("a", "notes", supplied);
  // The second record, since the first call already stored src/missing.py.
  const Json stored = records().at(1);
  // A path without an extension gets the language "other", and supplied chunks get no summary
  // added.
  EXPECT_EQ(stored["language"], "other");
  EXPECT_FALSE(stored["chunks"][0].contains("summary"));
  // Both supplied-chunk calls are timed.
  EXPECT_EQ(indexing_count(api()), 2);
}

TEST_F(Indexing, LanguageIgnoresLetterCaseAndThePathReachesTheStoreUnchanged) {
  write("src/Module.PY", "x = 1\n");
  const Json receipt = api().index_file("a", "./src/../src/Module.PY");
  // "./" and "src/.." are folded out of the stored path, while the letter case is kept.
  EXPECT_EQ(receipt["file_path"], "src/Module.PY");
  EXPECT_EQ(records().at(0)["language"], "python");
}

TEST_F(Indexing, ReindexAndAliasesKeepOneRecordPerPath) {
  api().create_mem("a", "m.py", Json::array({chunk("f", "function", "line:1 def f(): pass")}));
  // "./m.py" is the same path as "m.py", so the record is replaced, not added.
  api().reindex_file("a", "./m.py", Json::array({chunk("g", "function", "line:1 def g(): pass")}));
  api().update_mem("a", "m.py", Json::array({chunk("h", "function", "line:1 def h(): pass"),
                                             chunk("k", "function", "line:3 def k(): pass")}));
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records().at(0)["chunks"].size(), 2u);
  // The last call's chunks replace the whole list, so h comes first and g is gone.
  EXPECT_EQ(records().at(0)["chunks"][0]["name"], "h");
  // Each of the three calls, create, reindex and update, is timed once.
  EXPECT_EQ(indexing_count(api()), 3);
}

TEST_F(Indexing, FailingBuilderCallRaisesAndRecordsNoTiming) {
  api().index_file("a", "m.py", Json::array());
  // Damaging the agent file after the first call makes the next call's load raise.
  write("root/agents/a/file_contexts.json", "[broken");
  EXPECT_THROW(api().index_file("a", "m.py", Json::array()), CorruptFileError);
  // Only the first, successful call is timed.
  EXPECT_EQ(indexing_count(api()), 1);
}

// One call with chunks the analyses cannot read is refused, so the analyses, search views and
// summaries of the agent's other files keep working.
TEST_F(Indexing, ChunksTheAnalysesCannotReadAreRefusedAndOtherFilesStayAnalysable) {
  write("good.py", "def good(x):\n    return x\n");
  api().index_file("a", "good.py");
  write("use.py", "import good\n\n\ndef use():\n    good.good(1)\n");
  api().index_file("a", "use.py");
  const Json before = api().dependency_graph("a", {"good.py"});

  // Builds one otherwise valid chunk with one member set to a value of the wrong kind.
  const auto bad = [](const char* member, Json value) {
    Json c = chunk("f", "function", "line:1 def f(): good.good(1)");
    c[member] = std::move(value);
    return Json::array({c});
  };
  // calls as a string, calls holding a number, parameters as plain strings, and content null are
  // each refused.
  for (const Json& chunks : {bad("calls", "good.good"), bad("calls", Json::array({5})),
                             bad("parameters", Json::array({"a"})), bad("content", nullptr)}) {
    EXPECT_THROW(api().index_file("a", "bad.py", chunks), InvalidInputError) << chunks.dump();
  }

  // The refused calls stored nothing, so only good.py and use.py remain.
  EXPECT_EQ(records().size(), 2u);
  EXPECT_EQ(api().dependency_graph("a", {"good.py"}), before);
  EXPECT_EQ(api().usage_analysis("a", "good.py")["functions_used_externally"], Json({"good"}));
  const Json search =
      api().search_codebase("a", "good", 5, std::nullopt, true, std::string("semantic_purpose"));
  const Json stored = records();
  // The search returns every stored chunk of both files and builds both views, so no stored chunk
  // broke them.
  EXPECT_EQ(search["results"].size(), stored[0]["chunks"].size() + stored[1]["chunks"].size());
  EXPECT_TRUE(search.contains("call_chain") && search.contains("grouped_results"));
  EXPECT_EQ(api().summarize_context("a", "good.py", "detailed")["total_chunks"],
            stored[0]["chunks"].size());
}

TEST_F(Indexing, FileTokenEstimateIsAQuarterOfTheSizeTruncated) {
  write("ten.txt", "0123456789");
  write("three.txt", "abc");
  write("empty.txt", "");
  // Size divided by four, truncated: ten bytes give 2 and three give 0.
  EXPECT_EQ(CodingAPI::_estimate_file_tokens("ten.txt"), 2);
  EXPECT_EQ(CodingAPI::_estimate_file_tokens("three.txt"), 0);
  EXPECT_EQ(CodingAPI::_estimate_file_tokens("empty.txt"), 0);
  EXPECT_EQ(CodingAPI::_estimate_file_tokens("missing.txt"), 0);
  // A path with an embedded NUL is treated like a missing file and gives 0.
  EXPECT_EQ(CodingAPI::_estimate_file_tokens(std::string("ten.txt\0x", 9)), 0);
}

}  // namespace
}  // namespace nurvex::coding::api::testing
