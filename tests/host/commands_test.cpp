// The nurvex program's commands, run as processes: exit codes, usage errors, and indexing a small
// project, searching it and indexing it again after an edit against a loopback embedding service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/python.hpp"
#include "fake_embedding_service.hpp"
#include "rules/client_rules.hpp"
#include "tests/checks/refused_port.hpp"
#include "tests/support/files.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::host {
namespace {

namespace fs = std::filesystem;
using embedding::testing::FakeEmbeddingService;
using embedding::testing::unit_vector_reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using tests::support::lines_of;
using tests::support::ProgramResult;
using tests::support::ProgramRun;
using tests::support::run_program;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

using tests::support::write;

// The program's own messages on standard error, without the embedding client's "[Embedding]"
// lines.
std::string own_messages(const std::string& err) {
  // Only lines that start with "[Embedding]" are dropped. Every kept line gets a newline again, so
  // the result can be compared with exact expected text, and standard error holding only embedding
  // lines gives "".
  std::string own;
  for (const auto& line : lines_of(err)) {
    // rfind with position 0 checks only the start of the line, so this is a prefix test.
    if (line.rfind("[Embedding]", 0) != 0) own += line + "\n";
  }
  return own;
}

// Two functions, the first with a docstring. The edit test changes only the body of load_config
// and expects the other function's chunk to keep its vector.
const char* const CONFIG_PY =
    "def load_config(path):\n"
    "    \"\"\"Read the configuration file.\"\"\"\n"
    "    return open(path).read()\n"
    "\n"
    "def save_config(path, text):\n"
    "    open(path, 'w').write(text)\n";

// A model behind the service: each text gets its own vector of `size` numbers, the same one
// every time it is sent.
embedding::testing::Responder model_of_size(std::size_t size) {
  // The reply depends only on the request body and not on the request index. Because of this, two
  // runs sending the same texts store equal vectors, which the model-switch test compares across
  // stores.
  return [size](const embedding::testing::RecordedRequest& request, std::size_t) {
    return embedding::testing::hashed_vector_reply(request.body, size);
  };
}

// The agent's stored vectors (hash_id -> numbers) under the coding root.
std::map<std::string, std::vector<double>> stored_vectors(const fs::path& root) {
  std::map<std::string, std::vector<double>> vectors;
  const fs::path file = root / "agents" / "project" / "vectors.json";
  // A store that never saved vectors gives an empty map rather than failing.
  if (!fs::exists(file)) return vectors;
  const common::Json stored = common::parse_json(tests::support::read_whole_file(file));
  for (const auto& item : stored.items()) {
    vectors[item.key()] = item.value().get<std::vector<double>>();
  }
  return vectors;
}

// These are the distinct vector lengths, so a set of one element means every stored vector has the
// same length. An empty map gives an empty set.
std::set<std::size_t> sizes_of(const std::map<std::string, std::vector<double>>& vectors) {
  std::set<std::size_t> sizes;
  for (const auto& [key, vector] : vectors) sizes.insert(vector.size());
  return sizes;
}

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = dir_.path() / "project";
    write(project_ / "config.py", CONFIG_PY);
    write(project_ / "server.py", "def start_server(port):\n    return port\n");
    write(project_ / "notes.txt", "Deployment notes for the team.\n");
    // Building the string with an explicit length keeps the embedded nulls, which the const char*
    // constructor alone would cut off. This file is the one binary skip counted in the index
    // summaries.
    write(project_ / "logo.png", std::string("\x89PNG\0\0", 6));
  }

  ProgramResult nurvex(std::vector<std::string> args, const std::string& embedding_url = "") {
    ProgramRun run;
    run.working_dir = project_;
    run.args = std::move(args);
    // With no URL given, commands point at the refused port, so a test never reaches a real
    // service unless it passes one.
    run.env["REMOTE_EMBEDDING_URL"] = embedding_url.empty() ? unreachable_ : embedding_url;
    return run_program(NURVEX_PROGRAM, run);
  }

  tests::support::TempDir dir_{"nurvex-cli"};
  fs::path project_;
  checks::testing::RefusedPort refused_;
  // unreachable_ is initialized from refused_, so refused_ must stay declared before it.
  std::string unreachable_ = refused_.url();
};

TEST_F(CommandsTest, UsageErrorsExitWithTwoAndSayWhatIsWrongOnStandardError) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"index", "--no-such-option"},
      {"search"},
      {"search", "config", "--top-k", "0"},
      {"search", "config", "--top-k", "many"},
      {"stats", "extra"},
      {"rules"},
      {"rules", "emacs"},
      {"rules", "--list", "claude"},
      {"chunk"},
  };
  for (const auto& args : cases) {
    const ProgramResult result = nurvex(args);
    // The first argument labels the failure, and "(none)" labels the call with no arguments.
    const std::string shown = args.empty() ? "(none)" : args[0];
    EXPECT_EQ(result.exit_code, 2) << shown;
    EXPECT_EQ(result.out, "") << shown;
    EXPECT_THAT(result.err, HasSubstr("nurvex: ")) << shown;
  }
}

TEST_F(CommandsTest, HelpOnEveryCommandAndTheVersion) {
  for (const std::string command : {"index", "search", "stats", "rules", "chunk", "serve"}) {
    const ProgramResult result = nurvex({command, "--help"});
    EXPECT_EQ(result.exit_code, 0) << command;
    EXPECT_THAT(result.out, HasSubstr("Usage")) << command;
  }
  for (const std::string flag : {"-V", "--version"}) {
    const ProgramResult result = nurvex({flag});
    EXPECT_EQ(result.exit_code, 0);
    // MatchesRegex must match the whole output, so the version line is the only thing printed.
    EXPECT_THAT(result.out, MatchesRegex("nurvex [0-9.]+\n"));
  }
}

TEST_F(CommandsTest, FailedOperationsExitWithOneAndQuoteThePath) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"search", "config"},
       "nurvex: search: no coding root at \"./.nurvex_coding\" (index a project first: nurvex index)\n"},
      {{"stats"}, "nurvex: stats: no coding root at \"./.nurvex_coding\" (index a project first: nurvex index)\n"},
      {{"index", "missing.py"}, "nurvex: index: no such file or folder: \"missing.py\"\n"},
      {{"chunk", "missing.py"}, "nurvex: chunk: Cannot read missing.py: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    const ProgramResult result = nurvex(c.args);
    EXPECT_EQ(result.exit_code, 1) << c.args[0];
    EXPECT_EQ(own_messages(result.err), c.message);
    EXPECT_EQ(result.out, "");
  }
  // None of the failed reading commands may leave a coding root behind.
  EXPECT_FALSE(fs::exists(project_ / ".nurvex_coding"));  // reading commands create nothing
}

TEST_F(CommandsTest, IndexSearchEditAndIndexAgainEmbedsOnlyTheChangedCode) {
  FakeEmbeddingService service;
  service.respond_with([](const auto&, std::size_t) { return unit_vector_reply(768); });

  const ProgramResult first = nurvex({"index"}, service.url());
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_THAT(first.out,
              MatchesRegex("indexed 3 files \\(6 chunks\\), 0 unchanged, 0 removed, 1 skipped "
                           "\\(1 binary\\), 0 failed in [0-9]+\\.[0-9][0-9] s\n"));
  // No progress bar off a terminal, and skipped files are only counted.
  EXPECT_EQ(own_messages(first.err), "");
  // Each of the six chunks costs one request. No size probe is sent before them because no vectors
  // are stored yet.
  EXPECT_EQ(service.request_count(), 6u);

  const ProgramResult hits = nurvex({"search", "load the configuration file", "--top-k", "2"}, service.url());
  EXPECT_EQ(hits.exit_code, 0) << hits.err;
  const auto lines = lines_of(hits.out);
  ASSERT_GE(lines.size(), 2u);
  // The top hit gives the file, line range, unit name and a score with three decimals. Its second
  // line is the indented unit description.
  EXPECT_THAT(lines[0], MatchesRegex("config\\.py:1-3  load_config  [01]\\.[0-9]{3}"));
  EXPECT_EQ(lines[1], "    Code unit: load_config");

  const ProgramResult json = nurvex({"search", "start server", "--json", "-k", "1"}, service.url());
  EXPECT_EQ(json.exit_code, 0) << json.err;
  const common::Json result = common::parse_json(json.out);
  EXPECT_EQ(common::get_string(result, "status"), "search_results");
  ASSERT_EQ(common::get_array(result, "results").size(), 1u);
  EXPECT_EQ(common::get_string(result["results"][0], "file_path"), "server.py");
  // The two searches above each embedded their query, so later counts are taken relative to this
  // value.
  const std::size_t after_searches = service.request_count();

  // One of config.py's two functions changes: only its two chunks (the function and its body
  // block) are embedded again, the other function's chunk keeps its vector.
  std::string edited = CONFIG_PY;
  // 17 is the length of "open(path).read()", so exactly that call is replaced.
  edited.replace(edited.find("open(path).read()"), 17, "open(path, encoding='utf-8').read()");
  write(project_ / "config.py", edited);
  const ProgramResult second = nurvex({"index"}, service.url());
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_THAT(
      second.out,
      MatchesRegex(
          "indexed 1 files \\(3 chunks\\), 2 unchanged, 0 removed, 1 skipped \\(1 binary\\), "
          "0 failed in .*"));
  // With vectors stored, each run first asks the service for one embedding, to learn whether
  // they still have the size of its vectors.
  EXPECT_EQ(service.request_count(), after_searches + 1 + 2);

  const ProgramResult third = nurvex({"index"}, service.url());
  EXPECT_THAT(
      third.out,
      MatchesRegex(
          "indexed 0 files \\(0 chunks\\), 3 unchanged, 0 removed, 1 skipped \\(1 binary\\), "
          "0 failed in .*"));
  // Nothing changed, so the only request is the size probe.
  EXPECT_EQ(service.request_count(), after_searches + 1 + 2 + 1);

  const ProgramResult stats = nurvex({"stats"}, service.url());
  EXPECT_EQ(stats.exit_code, 0) << stats.err;
  EXPECT_EQ(common::get_int(common::get_object(common::parse_json(stats.out), "overview"), "total_files"), 3);
}

// Without vectors a file is indexed again while a service is configured (one that failed may
// answer now); with none configured its chunks would come out the same, so it is left alone.
// Once a service answers, it gets its vectors.
TEST_F(CommandsTest, FilesStoredWithoutVectorsAreIndexedAgainOnceTheServiceAnswers) {
  struct Case {
    std::optional<std::string> url;
    std::string again;
  };
  for (const Case& c : {Case{unreachable_, "indexed 1 files \\(2 chunks\\), 0 unchanged, .*"},
                        Case{std::nullopt, "indexed 0 files \\(0 chunks\\), 1 unchanged, .*"}}) {
    SCOPED_TRACE(c.url.value_or("none"));
    // Each case starts from an empty store.
    fs::remove_all(project_ / ".nurvex_coding");
    ProgramRun run;
    run.working_dir = project_;
    run.args = {"index", "server.py"};
    run.env = {{"REMOTE_EMBEDDING_URL", c.url},
               {"EMBEDDING_API_URL", std::nullopt},
               {"VELMORANT_API_URL", std::nullopt}};
    const ProgramResult offline = run_program(NURVEX_PROGRAM, run);
    EXPECT_EQ(offline.exit_code, 0) << offline.err;
    EXPECT_THAT(offline.out,
                MatchesRegex("indexed 1 files \\(2 chunks\\), 0 unchanged, 0 removed, 0 skipped, 0 "
                             "failed in .*"));
    const ProgramResult offline_again = run_program(NURVEX_PROGRAM, run);
    EXPECT_EQ(offline_again.exit_code, 0) << offline_again.err;
    EXPECT_THAT(offline_again.out, MatchesRegex(c.again));

    FakeEmbeddingService service;
    service.respond_with([](const auto&, std::size_t) { return unit_vector_reply(768); });
    const ProgramResult online = nurvex({"index", "server.py"}, service.url());
    EXPECT_THAT(online.out, MatchesRegex("indexed 1 files \\(2 chunks\\), 0 unchanged, .*"));
    // The store holds no vectors yet, so no probe is sent, only one request for each of the two
    // chunks.
    EXPECT_EQ(service.request_count(), 2u);
    const ProgramResult again = nurvex({"index", "server.py"}, service.url());
    // The vectors are now stored, so the file counts as unchanged.
    EXPECT_THAT(again.out, MatchesRegex("indexed 0 files \\(0 chunks\\), 1 unchanged, .*"));
  }
}

// A file deleted from disk leaves the store at the next index of a folder that holds it, and
// with it search and the statistics; files stored under other folders stay, and so does a file
// that still exists, even when the walk now leaves it out.
TEST_F(CommandsTest, IndexRemovesStoredFilesDeletedFromTheWalkedFolder) {
  write(project_ / "docs/guide.txt", "How to start the server.\n");
  write(project_ / "docs/old.txt", "Configuration loading, the old way.\n");
  write(project_ / "outside/gone.txt", "Configuration notes elsewhere.\n");
  FakeEmbeddingService service;
  service.respond_with([](const auto&, std::size_t) { return unit_vector_reply(768); });
  ASSERT_EQ(nurvex({"index"}, service.url()).exit_code, 0);

  fs::remove(project_ / "config.py");
  fs::remove(project_ / "docs/old.txt");
  fs::remove(project_ / "outside/gone.txt");
  // The string is 11 bytes including its trailing null. The null makes notes.txt count as binary
  // while it still exists, so it stays stored.
  write(project_ / "notes.txt", std::string("now binary\0", 11));  // exists, now skipped
  struct Case {
    std::vector<std::string> args;
    std::string summary;
    std::vector<std::string> stored;
  };
  const std::vector<Case> cases = {
      // Files named on their own remove nothing.
      {{"index", "server.py"},
       "indexed 0 files \\(0 chunks\\), 1 unchanged, 0 removed, .*",
       {"config.py", "docs/guide.txt", "docs/old.txt", "notes.txt", "outside/gone.txt",
        "server.py"}},
      {{"index", "./docs/"},
       "indexed 0 files \\(0 chunks\\), 1 unchanged, 1 removed, 0 skipped, .*",
       {"config.py", "docs/guide.txt", "notes.txt", "outside/gone.txt", "server.py"}},
      {{"index", "docs", "server.py", "notes.txt"},
       "indexed 0 files \\(0 chunks\\), 2 unchanged, 0 removed, 1 skipped \\(1 binary\\), .*",
       {"config.py", "docs/guide.txt", "notes.txt", "outside/gone.txt", "server.py"}},
  };
  for (const Case& c : cases) {
    const ProgramResult result = nurvex(c.args, service.url());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(result.out, MatchesRegex(c.summary)) << c.args[1];
    const common::Json stats = common::parse_json(nurvex({"stats"}, service.url()).out);
    std::vector<std::string> stored;
    for (const auto& file : common::get_array(stats, "per_file")) {
      stored.push_back(common::get_string(file, "file_path"));
    }
    // The stored paths are sorted so the check does not depend on the order stats lists them in.
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, c.stored) << c.args[1];
  }

  const ProgramResult before =
      nurvex({"search", "load the configuration file", "--json"}, service.url());
  EXPECT_THAT(before.out, HasSubstr("\"config.py\""));
  const ProgramResult removal = nurvex({"index"}, service.url());
  // A full walk removes config.py and outside/gone.txt. It skips logo.png and the now-binary
  // notes.txt, and leaves server.py and docs/guide.txt unchanged.
  EXPECT_THAT(removal.out,
              MatchesRegex("indexed 0 files \\(0 chunks\\), 2 unchanged, 2 removed, 2 skipped "
                           "\\(2 binary\\), 0 failed in .*"));
  const ProgramResult after =
      nurvex({"search", "load the configuration file", "--json"}, service.url());
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_THAT(after.out, Not(HasSubstr("\"config.py\"")));
  const common::Json stats = common::parse_json(nurvex({"stats"}, service.url()).out);
  // Three files remain stored: server.py, docs/guide.txt and notes.txt, which is kept because it
  // still exists.
  EXPECT_EQ(common::get_int(common::get_object(stats, "overview"), "total_files"), 3);
  EXPECT_EQ(common::get_int(common::get_object(stats, "freshness"), "missing"), 0);
}

// Skipped files are counted by reason; each is named, with its reason, only when asked.
TEST_F(CommandsTest, SkippedFilesAreCountedByReasonAndNamedWithVerbose) {
  write(project_ / "big.txt", std::string(2000, 'x'));
  write(project_ / "data.bin", std::string("\0\1\2", 3));
  fs::create_symlink(project_ / "server.py", project_ / "link.py");
  ProgramRun run;
  run.working_dir = project_;
  run.env["REMOTE_EMBEDDING_URL"] = unreachable_;
  // With a 1000-byte limit, the 2000-byte big.txt is skipped as too large. Two files are skipped
  // as binary, data.bin and logo.png, and link.py as a symbolic link, giving four skips in all.
  run.env["NURVEX_MAX_SOURCE_BYTES"] = "1000";
  const std::string summary =
      "indexed 3 files \\(6 chunks\\), 0 unchanged, 0 removed, 4 skipped \\(2 binary, 1 too large, "
      "1 "
      "symbolic link\\), 0 failed in .*";
  run.args = {"index"};
  const ProgramResult quiet = run_program(NURVEX_PROGRAM, run);
  EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_THAT(quiet.out, MatchesRegex(summary));
  EXPECT_THAT(quiet.err, Not(HasSubstr("skipped")));

  // Removing the store makes the verbose run index the same three files again, so its summary
  // matches the quiet one exactly.
  fs::remove_all(project_ / ".nurvex_coding");
  run.args = {"index", "--verbose"};
  const ProgramResult verbose = run_program(NURVEX_PROGRAM, run);
  EXPECT_EQ(verbose.exit_code, 0) << verbose.err;
  EXPECT_THAT(verbose.out, MatchesRegex(summary));
  const auto lines = lines_of(own_messages(verbose.err));
  ASSERT_GE(lines.size(), 4u) << verbose.err;
  // The skip messages come first, one per file, in the order of the file names.
  EXPECT_THAT(
      std::vector<std::string>(lines.begin(), lines.begin() + 4),
      ElementsAre("nurvex: skipped \"big.txt\": larger than the limit of 1000 bytes (2000 bytes)",
                  "nurvex: skipped \"data.bin\": binary file",
                  "nurvex: skipped \"link.py\": symbolic link",
                  "nurvex: skipped \"logo.png\": binary file"));
}

TEST_F(CommandsTest, SharedFilesWithBytesThatAreNotUtf8AreKeptAsideAndRebuilt) {
  ASSERT_EQ(nurvex({"index", "server.py"}).exit_code, 0);
  const fs::path root = project_ / ".nurvex_coding";
  for (const fs::path& file : {root / "index" / "global_index.json", root / "chunks.json"}) {
    // Opening in binary append mode adds one byte at the end without any newline translation, so
    // each shared file no longer holds valid UTF-8.
    std::ofstream(file, std::ios::binary | std::ios::app) << '\xff';
  }
  const ProgramResult again = nurvex({"index", "config.py"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_THAT(again.out, MatchesRegex("indexed 1 files .*"));
  const common::Json index =
      common::parse_json(tests::support::read_whole_file(root / "index" / "global_index.json"));
  // The rebuilt global index holds the function from config.py, which was indexed after the
  // damage.
  EXPECT_TRUE(index.contains("load_config"));
  EXPECT_GT(common::parse_json(tests::support::read_whole_file(root / "chunks.json")).size(), 0u);
  for (const fs::path& folder : {root / "index", root}) {
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().find(".corrupt-") != std::string::npos) {
        kept.push_back(entry.path().filename().string());
      }
    }
    // Each damaged file is set aside once under a name containing ".corrupt-", in its own folder.
    EXPECT_EQ(kept.size(), 1u) << folder;
  }
}

// A store the user may only read: a reader that finds no mirror to map reads the JSON file and
// would first take the write lock, to wait for a writer. Here the lock files are folders, which
// no process, root included, can open as a lock.
TEST_F(CommandsTest, SearchThatCannotTakeTheWriteLockAnswersFromWhatIsStoredAndSaysSoOnce) {
  FakeEmbeddingService service;
  service.respond_with([](const auto&, std::size_t) { return unit_vector_reply(768); });
  ASSERT_EQ(nurvex({"index"}, service.url()).exit_code, 0);
  const fs::path root = project_ / ".nurvex_coding";
  std::vector<fs::path> mirrors;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() == ".mirror") mirrors.push_back(entry.path());
  }
  ASSERT_FALSE(mirrors.empty());
  // Without mirrors, search has to read the JSON files, which is the path that asks for the write
  // lock.
  for (const fs::path& mirror : mirrors) fs::remove(mirror);
  for (const fs::path& lock : {root / ".write.lock", root / ".embedding_cache" / "embedding_cache.lock"}) {
    // fs::remove returns false without throwing when the path is absent, so this works whether or
    // not the lock file was created.
    fs::remove(lock);
    fs::create_directory(lock);
  }

  const ProgramResult hits = nurvex({"search", "load the configuration file", "-k", "1"}, service.url());
  EXPECT_EQ(hits.exit_code, 0) << hits.err;
  EXPECT_THAT(hits.out, MatchesRegex("config\\.py:1-3  load_config  [01]\\.[0-9]{3}\n    Code unit: load_config\n"));
  const auto said = lines_of(own_messages(hits.err));
  // The lock problem is reported exactly once, even though two locks are directories.
  ASSERT_EQ(said.size(), 1u) << hits.err;
  EXPECT_THAT(said[0], MatchesRegex("Cannot open the lock file " + root.string() +
                                    "/.*lock: Is a directory; answering from what is stored without the "
                                    "lock, and recording nothing"));
  EXPECT_THAT(hits.err, Not(HasSubstr("Failed to load cache"))) << "the embedding cache is read too";
}

TEST_F(CommandsTest, RulesWritesAClientFileOnceAndListsTheClients) {
  const ProgramResult list = nurvex({"rules", "--list"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_THAT(lines_of(list.out), ElementsAre("cursor    create  .cursor/rules/velmorant.mdc",
                                              "claude    append  CLAUDE.md",
                                              "gemini    append  GEMINI.md",
                                              "copilot   append  .github/copilot-instructions.md",
                                              "windsurf  append  .windsurfrules"));

  const std::string target = (dir_.path() / "other").string();
  fs::create_directories(target);
  const ProgramResult created = nurvex({"rules", "claude", "--project", target});
  EXPECT_EQ(created.exit_code, 0) << created.err;
  EXPECT_EQ(created.out, "created: " + target + "/CLAUDE.md\n");
  // A newly created file holds exactly the client's rules text. The second run finds that text and
  // changes nothing.
  EXPECT_EQ(tests::support::read_whole_file(fs::path(target) / "CLAUDE.md"), rules::CLAUDE_RULES);
  const ProgramResult again = nurvex({"rules", "claude", "--project", target});
  EXPECT_EQ(again.out, "already present: " + target + "/CLAUDE.md\n");

  const ProgramResult here = nurvex({"rules", "cursor"});
  EXPECT_EQ(here.exit_code, 0) << here.err;
  EXPECT_TRUE(fs::exists(project_ / ".cursor/rules/velmorant.mdc"));

  const ProgramResult missing = nurvex({"rules", "gemini", "--project", target + "/absent"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.err, HasSubstr("nurvex: rules: "));
  const ProgramResult file = nurvex({"rules", "gemini", "--project", "config.py"});
  EXPECT_EQ(file.exit_code, 1);
  // A path that exists but is a regular file gets its own message, with the path as given.
  EXPECT_EQ(file.err, "nurvex: rules: Project folder is not a folder: config.py\n");
}

// A user who may write the project folder but not the rule file gets an error naming the file,
// and the file stays as it was, with its owner.
TEST_F(CommandsTest, RulesRefusesAFileTheUserMayNotWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "staging a file of another owner needs root";
  const fs::path shared = dir_.path() / "shared";
  write(shared / "CLAUDE.md", "# Team rules\n");
  // The other user must be able to pass through dir_ to reach the shared folder.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  // Giving the folder to uid and gid 65534 lets that user write the folder. CLAUDE.md stays owned
  // by root with mode 0644, so that user cannot write the file.
  ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((shared / "CLAUDE.md").c_str(), 0644), 0);

  ProgramRun run;
  run.working_dir = shared;
  run.args = {"rules", "claude", "--project", shared.string()};
  run.user = tests::support::UserIds{65534, 65534};
  const ProgramResult refused = run_program(NURVEX_PROGRAM, run);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "nurvex: rules: Cannot append to " + (shared / "CLAUDE.md").string() + ": Permission denied\n");
  EXPECT_EQ(tests::support::read_whole_file(shared / "CLAUDE.md"), "# Team rules\n");
  struct stat info {};
  ASSERT_EQ(::stat((shared / "CLAUDE.md").c_str(), &info), 0);
  // The refused append must leave both the file's owner and its permission bits unchanged.
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(CommandsTest, TheVectorFormIsNamedOnceAndOnlyByCommandsThatMakeVectors) {
  const std::string line =
      "[Embedding] Array maths facility not available; using list-backed vectors";
  struct Case {
    std::vector<std::string> args;
    std::size_t lines;
  };
  for (const Case& c : {Case{{"index", "server.py"}, 1}, Case{{"search", "start server"}, 1},
                        Case{{"rules", "--list"}, 0}, Case{{"version"}, 0}}) {
    const ProgramResult result = nurvex(c.args);
    const auto err = lines_of(result.err);
    // Whole lines are counted, so the vector-form line must appear exactly once for index and
    // search and never for rules --list or version.
    EXPECT_EQ(static_cast<std::size_t>(std::count(err.begin(), err.end(), line)), c.lines)
        << c.args[0] << ":\n"
        << result.err;
  }
}

TEST_F(CommandsTest, IndexWithoutAServiceWarnsOnceAndCountsTheFilesLeftWithoutVectors) {
  struct Case {
    std::optional<std::string> url;
    std::string warning;
  };
  // Both cases must report the three text files (config.py, server.py, notes.txt) as stored
  // without vectors.
  const std::string stored =
      ": 3 files were stored without vectors (search finds them by keywords only); ";
  for (const Case& c :
       {Case{unreachable_, "nurvex: the embedding service at " + unreachable_ +
                               " cannot be reached (API URL error: "},
        Case{std::nullopt, "nurvex: no embedding service is configured (set REMOTE_EMBEDDING_URL)" +
                               stored + "run nurvex index again once one is"}}) {
    SCOPED_TRACE(c.url.value_or("none"));
    fs::remove_all(project_ / ".nurvex_coding");
    ProgramRun run;
    run.working_dir = project_;
    run.args = {"index"};
    run.env = {{"REMOTE_EMBEDDING_URL", c.url},
               {"EMBEDDING_API_URL", std::nullopt},
               {"VELMORANT_API_URL", std::nullopt}};
    const ProgramResult result = run_program(NURVEX_PROGRAM, run);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(
        result.out,
        MatchesRegex(
            "indexed 3 files \\(6 chunks\\), 0 unchanged, 0 removed, 1 skipped \\(1 binary\\), 0 "
            "failed in .*"));
    const auto warnings = lines_of(own_messages(result.err));
    // Whatever the cause, the user sees a single line of their own, and no per-call "[Embedding]
    // API" or "[Embedding] Batch" lines.
    ASSERT_EQ(warnings.size(), 1u) << result.err;
    EXPECT_TRUE(warnings[0].starts_with(c.warning)) << warnings[0];
    EXPECT_THAT(warnings[0], HasSubstr(stored));
    EXPECT_THAT(result.err, Not(HasSubstr("[Embedding] API"))) << result.err;
    EXPECT_THAT(result.err, Not(HasSubstr("[Embedding] Batch"))) << result.err;
  }
}

TEST_F(CommandsTest, IndexAgainstAServiceGivingNoVectorsSkipsItSoonAndEmbedsEverythingOnceMended) {
  constexpr int MODULES = 30;
  for (int n = 0; n < MODULES; ++n) {
    write(project_ / "pkg" / ("m" + std::to_string(n) + ".py"),
          "def function_" + std::to_string(n) + "(value):\n    return value + " +
              std::to_string(n) + "\n");
  }
  // 30 generated modules plus the three project text files give 33 files. Each file yields two
  // chunks, so there are 66 chunks.
  const std::string indexed =
      "indexed 33 files \\(66 chunks\\), 0 unchanged, 0 removed, 1 skipped \\(1 binary\\), 0 "
      "failed in .*";
  struct Case {
    const char* name;
    embedding::testing::Reply reply;
  };
  for (const Case& c : {Case{"HTTP 500", embedding::testing::json_reply("broken", 500)},
                        Case{"NaN", embedding::testing::json_reply("[NaN, 1]")},
                        Case{"Infinity", embedding::testing::json_reply("[1, Infinity]")},
                        Case{"zeros", embedding::testing::json_reply("[0, 0]")},
                        Case{"true and false", embedding::testing::json_reply("[true, false]")},
                        Case{"100,000 numbers", unit_vector_reply(100000)}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(project_ / ".nurvex_coding");
    FakeEmbeddingService service;
    // c is captured by reference, and the service is destroyed at the end of each iteration, so
    // the reply never outlives its case.
    service.respond_with([&](const auto&, std::size_t) { return c.reply; });
    const ProgramResult failing = nurvex({"index"}, service.url());
    EXPECT_EQ(failing.exit_code, 0) << failing.err;
    EXPECT_THAT(failing.out, MatchesRegex(indexed));
    // A short run of failures, at most one wave of ten workers, then the service is skipped.
    EXPECT_LE(service.request_count(), 14u);
    const auto err = lines_of(failing.err);
    EXPECT_EQ(std::count_if(
                  err.begin(), err.end(),
                  [](const std::string& line) {
                    // Exactly one line may announce the pause: a clock time, 60 seconds, and five
                    // failed calls in a row.
                    return std::regex_match(
                        line, std::regex(R"(\[Embedding\] Skipping the service until )"
                                         R"(\d\d:\d\d:\d\d \(60 s\): 5 calls in a row failed)"));
                  }),
              1)
        << failing.err;
    EXPECT_THAT(failing.err, HasSubstr("33 files were stored without vectors"));

    // Nothing of those replies was stored or cached: once mended, every chunk is embedded.
    const std::size_t before = service.request_count();
    service.respond_with([](const auto&, std::size_t) { return unit_vector_reply(8); });
    const ProgramResult mended = nurvex({"index"}, service.url());
    EXPECT_THAT(mended.out, MatchesRegex(indexed));
    // The store holds no vectors, so no probe is sent and each of the 66 chunks costs exactly one
    // request.
    EXPECT_EQ(service.request_count() - before, 66u);
    const std::string vectors = tests::support::read_whole_file(
        project_ / ".nurvex_coding" / "agents" / "project" / "vectors.json");
    EXPECT_EQ(common::parse_json(vectors).size(), 66u);
    EXPECT_THAT(vectors, Not(HasSubstr("NaN")));
    EXPECT_THAT(vectors, Not(HasSubstr("Infinity")));
    // Every stored vector has the mended service's 8 numbers.
    EXPECT_EQ(sizes_of(stored_vectors(project_ / ".nurvex_coding")), std::set<std::size_t>{8});
  }
}

// After the user points the client at a model of another size (or mends a service that answered
// one number per text), one `nurvex index` leaves the store as a fresh index with that model
// would be: the same vectors, and the same search results. So it does when the embedding cache
// still holds the old model's vectors (the store itself emptied, as invalidate_cache does).
TEST_F(CommandsTest, AfterASwitchToAModelOfAnotherSizeOneIndexSearchesAsAFreshIndexDoes) {
  write(project_ / "deploy.py",
        "def deploy(target):\n    \"\"\"Copy the build to the target host.\"\"\"\n    return "
        "target\n\n"
        "class Release:\n    def tag(self, name):\n        return name\n");
  const std::vector<std::string> queries = {"load the configuration file", "start server",
                                            "deploy the build", "release tag", "notes"};
  FakeEmbeddingService small;
  small.respond_with(model_of_size(384));
  const fs::path fresh_root = dir_.path() / "fresh";
  // The reference store is a fresh index at another root, made with the 384-number model.
  ASSERT_EQ(nurvex({"index", "--root", fresh_root.string()}, small.url()).exit_code, 0);
  const auto fresh_vectors = stored_vectors(fresh_root);
  ASSERT_EQ(sizes_of(fresh_vectors), std::set<std::size_t>{384});
  std::vector<std::string> fresh_hits;
  for (const auto& query : queries) {
    const ProgramResult hits =
        nurvex({"search", query, "--json", "--root", fresh_root.string()}, small.url());
    ASSERT_EQ(hits.exit_code, 0) << hits.err;
    fresh_hits.push_back(hits.out);
  }

  struct Case {
    const char* name;
    embedding::testing::Responder first_model;
    bool cache_only;  // the store emptied, its embedding cache kept
  };
  const Case cases[] = {
      {"768 numbers per text", model_of_size(768), false},
      {"one number per text",
       [](const auto&, std::size_t) { return embedding::testing::json_reply("[0.5]"); }, false},
      {"the embedding cache of 768 numbers per text", model_of_size(768), true},
  };
  const fs::path root = project_ / ".nurvex_coding";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    FakeEmbeddingService first;
    first.respond_with(c.first_model);
    ASSERT_EQ(nurvex({"index"}, first.url()).exit_code, 0);
    ASSERT_EQ(sizes_of(stored_vectors(root)).size(), 1u);
    // The first model's size must differ from 384, otherwise the switch below would change
    // nothing.
    ASSERT_NE(*sizes_of(stored_vectors(root)).begin(), 384u);
    if (c.cache_only) {
      for (const auto& entry : fs::directory_iterator(root)) {
        // Everything under the root except the embedding cache is deleted, so the switch finds
        // old-size vectors only in the cache.
        if (entry.path().filename() != ".embedding_cache") fs::remove_all(entry.path());
      }
    }

    const ProgramResult switched = nurvex({"index"}, small.url());
    EXPECT_EQ(switched.exit_code, 0) << switched.err;
    EXPECT_THAT(switched.out, MatchesRegex("indexed 4 files .*"));
    EXPECT_EQ(own_messages(switched.err), "");
    // The switched store must hold exactly the fresh store's vectors, keyed the same, and answer
    // each query with the same JSON.
    EXPECT_EQ(stored_vectors(root), fresh_vectors);
    for (std::size_t q = 0; q < queries.size(); ++q) {
      EXPECT_EQ(nurvex({"search", queries[q], "--json"}, small.url()).out, fresh_hits[q])
          << queries[q];
    }
    // Mended: the next run leaves everything alone.
    EXPECT_THAT(nurvex({"index"}, small.url()).out, MatchesRegex("indexed 0 files .*"));
  }
}

// A store of 768-number vectors searched through a service that now answers 384: no stored
// vector is comparable with the query, so search ranks by keywords alone, exactly as it does
// when the query cannot be embedded at all.
TEST_F(CommandsTest, SearchNeverScoresAStoredVectorAgainstAQueryOfAnotherSize) {
  FakeEmbeddingService large;
  large.respond_with(model_of_size(768));
  ASSERT_EQ(nurvex({"index"}, large.url()).exit_code, 0);
  FakeEmbeddingService small;
  small.respond_with(model_of_size(384));
  for (const std::string query : {"load the configuration file", "start server", "save text"}) {
    const ProgramResult other_size = nurvex({"search", query, "--json"}, small.url());
    // With no URL, the query goes to the refused port and cannot be embedded, so this run is the
    // keyword-only ranking.
    const ProgramResult keywords_only = nurvex({"search", query, "--json"});
    EXPECT_EQ(other_size.exit_code, 0) << other_size.err;
    EXPECT_EQ(other_size.out, keywords_only.out) << query;
  }
  // The small service did receive requests, so the query was embedded and its vector then left out
  // of scoring.
  EXPECT_GT(small.request_count(), 0u);
}

// A model swapped behind the endpoint in the middle of a run: the replies of the second size are
// failed calls, so the store never holds vectors of two sizes; the next run finds the vectors
// of the first size too small or too large for the service and embeds every chunk again.
TEST_F(CommandsTest, AModelSwappedDuringARunNeverLeavesVectorsOfTwoSizes) {
  FakeEmbeddingService swapped;
  swapped.respond_with([](const embedding::testing::RecordedRequest& request, std::size_t index) {
    // Requests 0 to 2 get 768 numbers, and every later request gets 384.
    return embedding::testing::hashed_vector_reply(request.body, index < 3 ? 768 : 384);
  });
  const ProgramResult mixed = nurvex({"index"}, swapped.url());
  EXPECT_EQ(mixed.exit_code, 0) << mixed.err;
  const auto first_run = stored_vectors(project_ / ".nurvex_coding");
  EXPECT_EQ(sizes_of(first_run).size(), 1u);
  // Replies of the second size fail, so only chunks embedded before the swap keep vectors, all of
  // one size.
  EXPECT_LT(first_run.size(), 6u);
  EXPECT_THAT(mixed.err, HasSubstr("numbers, but its first answer in this process had "));
  EXPECT_THAT(mixed.err, HasSubstr("were stored without vectors"));

  const ProgramResult mended = nurvex({"index"}, swapped.url());
  EXPECT_EQ(mended.exit_code, 0) << mended.err;
  EXPECT_EQ(own_messages(mended.err), "");
  const auto second_run = stored_vectors(project_ / ".nurvex_coding");
  EXPECT_EQ(second_run.size(), 6u);
  // The probe in the next run gets 384 numbers, which do not match the stored 768. Every chunk is
  // embedded again, leaving six vectors of 384 numbers.
  EXPECT_EQ(sizes_of(second_run), std::set<std::size_t>{384});
}

}  // namespace
}  // namespace nurvex::host
