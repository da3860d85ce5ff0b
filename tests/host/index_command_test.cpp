// `nurvex index` run as a process on the trees users have, compared with what real git says
// about them: a checkout of another owner, a repository whose rules cannot be read, a moved
// linked work tree and a copy of it, names that are not UTF-8 or hold control characters, and
// ignore patterns that cost git time over deep trees.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/python.hpp"
#include "common/text.hpp"
#include "fake_embedding_service.hpp"
#include "tests/support/files.hpp"
#include "tests/support/real_git.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/unprivileged_user.hpp"

namespace nurvex::host {
namespace {

namespace fs = std::filesystem;
using embedding::testing::FakeEmbeddingService;
using embedding::testing::unit_vector_reply;
using ::testing::AllOf;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using tests::support::lines_of;
using tests::support::ProgramResult;
using tests::support::ProgramRun;
using tests::support::run_git;

const tests::support::UserIds NOBODY{65534, 65534};

using tests::support::write;

// The program's own lines on standard error, without the embedding client's.
std::vector<std::string> own_lines(const std::string& err) {
  std::vector<std::string> own;
  for (const auto& line : lines_of(err)) {
    if (!line.starts_with("[Embedding]")) own.push_back(line);
  }
  return own;
}

class IndexCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.respond_with([](const auto&, std::size_t) { return unit_vector_reply(768); });
    fs::create_directories(home());
  }

  fs::path home() const { return dir_.path() / "home"; }

  ProgramResult nurvex(const fs::path& folder, std::vector<std::string> args,
                       std::optional<tests::support::UserIds> user = std::nullopt) {
    ProgramRun run;
    run.working_dir = folder;
    run.args = std::move(args);
    run.env = tests::support::git_environment(home());
    run.env["REMOTE_EMBEDDING_URL"] = service_.url();
    run.user = user;
    return tests::support::run_program(NURVEX_PROGRAM, run);
  }

  // The paths the agent's store holds, as `nurvex stats` lists them.
  std::set<std::string> stored(const fs::path& folder, const std::vector<std::string>& root = {}) {
    std::vector<std::string> args = {"stats"};
    args.insert(args.end(), root.begin(), root.end());
    const ProgramResult stats = nurvex(folder, args);
    EXPECT_EQ(stats.exit_code, 0) << stats.err;
    const common::Json result = common::parse_json(stats.out);
    std::set<std::string> paths;
    for (const auto& file : common::get_array(result, "per_file")) {
      paths.insert(common::get_string(file, "file_path"));
    }
    return paths;
  }

  // What git keeps of a work tree: its tracked files and those `git status --ignored` lists as
  // untracked, relative to the work tree, with `prefix` before each.
  std::set<std::string> kept_by_git(const fs::path& work_tree, const std::string& prefix = "") {
    std::set<std::string> kept;
    for (const auto& path : tests::support::git_status(work_tree, home()).untracked)
      kept.insert(prefix + path);
    const std::string tracked = run_git(work_tree, home(), {"ls-files", "-z"});
    for (std::size_t start = 0; start < tracked.size();) {
      const std::size_t end = tracked.find('\0', start);
      kept.insert(prefix + tracked.substr(start, end - start));
      start = end + 1;
    }
    return kept;
  }

  // A repository whose .gitignore leaves out a secret folder and log files, with one commit.
  void make_repository(const fs::path& folder) {
    fs::create_directories(folder);
    run_git(folder, home(), {"init", "-q"});
    write(folder / ".gitignore", "secret/\n*.log\n");
    write(folder / "app.py", "def run():\n    return 1\n");
    run_git(folder, home(), {"add", ".gitignore", "app.py"});
    run_git(folder, home(), {"commit", "-q", "-m", "start"});
  }

  // Files that the .gitignore of make_repository leaves out, and one it keeps.
  void add_work(const fs::path& folder) {
    write(folder / "secret/key.py", "API_KEY = 'not for the embedding service'\n");
    write(folder / "x.log", "debug output\n");
    write(folder / "src/tool.py", "def tool():\n    return 2\n");
  }

  tests::support::TempDir dir_{"nurvex-index"};
  FakeEmbeddingService service_;
};

// Root in a container over the host user's checkout: git would call the repository of dubious
// ownership, yet its ignore rules hold, since reading them runs nothing of the repository's.
TEST_F(IndexCommandTest, TheIgnoreRulesOfACheckoutOfAnotherOwnerApply) {
  if (::geteuid() != 0) GTEST_SKIP() << "a checkout of another owner needs root to stage";
  const fs::path checkout = dir_.path() / "checkout";
  make_repository(checkout);
  add_work(checkout);
  for (const auto& entry : fs::recursive_directory_iterator(checkout)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), NOBODY.uid, NOBODY.gid), 0);
  }
  ASSERT_EQ(::lchown(checkout.c_str(), NOBODY.uid, NOBODY.gid), 0);
  const std::set<std::string> expected = kept_by_git(checkout);
  ASSERT_EQ(expected, (std::set<std::string>{".gitignore", "app.py", "src/tool.py"}));

  const ProgramResult index = nurvex(checkout, {"index"});
  EXPECT_EQ(index.exit_code, 0) << index.err;
  EXPECT_THAT(own_lines(index.err), IsEmpty());
  EXPECT_EQ(stored(checkout), expected);
}

// A user who may not read a repository, or one of its rule files, is told so in one line naming
// it; what those rules would leave out is indexed, as git, which cannot read them either, keeps
// it.
TEST_F(IndexCommandTest, RulesThatCannotBeReadAreNamedInOneLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "a repository the user may not read needs root to stage";
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  const fs::path store = dir_.path() / "store";
  fs::create_directories(store);
  ASSERT_EQ(::chown(store.c_str(), NOBODY.uid, NOBODY.gid), 0);
  const fs::path project = dir_.path() / "project";
  make_repository(project);
  add_work(project);
  write(project / ".git/info/exclude", "*.tmp\n");
  write(project / "sub/cache.tmp", "cached\n");
  ASSERT_EQ(::chmod((project / ".git/info/exclude").c_str(), 0600), 0);
  const std::string tail = " (Permission denied); files they would ignore are indexed";
  struct Case {
    mode_t git_mode;
    std::string warning;
    std::set<std::string> stored;
  };
  const std::vector<Case> cases = {
      {0700,
       "nurvex: cannot read the git ignore rules for \"" + project.string() + "\"" + tail,
       {".gitignore", "app.py", "secret/key.py", "src/tool.py", "sub/cache.tmp", "x.log"}},
      {0755,
       "nurvex: cannot read the git ignore rules in \"" + (project / ".git/info/exclude").string() +
           "\"" + tail,
       {".gitignore", "app.py", "src/tool.py", "sub/cache.tmp"}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod((project / ".git").c_str(), c.git_mode), 0);
    fs::remove_all(store / "root");
    const ProgramResult index =
        nurvex(project, {"index", "--root", (store / "root").string()}, NOBODY);
    EXPECT_EQ(index.exit_code, 0) << index.err;
    EXPECT_THAT(own_lines(index.err), ElementsAre(c.warning)) << index.err;
    EXPECT_EQ(stored(project, {"--root", (store / "root").string()}), c.stored) << c.warning;
  }
}

// A .gitignore that is a FIFO holds no rules, and the walk never waits on it for a writer (git
// itself would); the rules of the folders above still hold inside that folder.
TEST_F(IndexCommandTest, AnIgnoreFileThatIsAFifoHoldsNoRulesAndNeverStopsTheWalk) {
  const fs::path project = dir_.path() / "project";
  make_repository(project);
  add_work(project);
  write(project / "src/trace.log", "kept out by the top folder's rules\n");
  ASSERT_EQ(::mkfifo((project / "src/.gitignore").c_str(), 0600), 0);

  const ProgramResult index = nurvex(project, {"index"});
  EXPECT_EQ(index.exit_code, 0) << index.err;
  EXPECT_THAT(own_lines(index.err), IsEmpty());
  EXPECT_THAT(index.out, HasSubstr("1 skipped (1 not a regular file)"));
  EXPECT_EQ(stored(project), (std::set<std::string>{".gitignore", "app.py", "src/tool.py"}));
}

// A repository that names a FIFO among the files the repository library reads whole (a file its
// config includes, directly or through another, its index), at the top or nested, never stops
// the walk: its rules are not read, in one line naming the file, and what they would leave out is
// indexed. A FIFO named as core.excludesFile holds no rules, and the repository's own rules hold.
TEST_F(IndexCommandTest, ARepositoryThatNamesAFifoNeverStopsTheWalk) {
  struct Case {
    std::string name;
    bool nested;
    std::string config;  // appended to the repository's .git/config
    std::string fifo;    // in the repository's .git folder
    bool rules_kept;
  };
  const Case cases[] = {
      {"an include", false, "[include]\n\tpath = evil.cfg\n", "evil.cfg", false},
      {"a nested repository's include", true, "[include]\n\tpath = evil.cfg\n", "evil.cfg", false},
      {"a conditional include", true, "[includeIf \"gitdir:/\"]\n\tpath = \"evil.cfg\"\n",
       "evil.cfg", false},
      {"an include of an include", true, "[include]\n\tpath = plain.cfg\n", "evil.cfg", false},
      {"the index", true, "", "index", false},
      {"core.excludesFile", true, "", "evil.cfg", true},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path project = dir_.path() / ("project-" + std::to_string(++made));
    const fs::path repository = c.nested ? project / "nested" : project;
    if (c.nested) write(project / "top.py", "x = 1\n");
    make_repository(repository);
    add_work(repository);
    const fs::path git = repository / ".git";
    write(git / "plain.cfg", "[include]\n\tpath = evil.cfg\n");
    const fs::path fifo = git / c.fifo;
    std::ofstream(git / "config", std::ios::app)
        << (c.rules_kept ? "[core]\n\texcludesFile = " + fifo.string() + "\n" : c.config);
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    ProgramRun run;
    run.working_dir = project;
    run.args = {"-s", "KILL", "120", NURVEX_PROGRAM, "index"};
    run.env = tests::support::git_environment(home());
    run.env["REMOTE_EMBEDDING_URL"] = service_.url();
    const ProgramResult index = tests::support::run_program("/usr/bin/timeout", run);
    ASSERT_EQ(index.exit_code, 0) << index.err;
    const std::string prefix = c.nested ? "nested/" : "";
    std::set<std::string> expected = {prefix + ".gitignore", prefix + "app.py",
                                      prefix + "src/tool.py"};
    if (c.nested) expected.insert("top.py");
    if (c.rules_kept) {
      EXPECT_THAT(own_lines(index.err), IsEmpty());
    } else {
      expected.insert({prefix + "secret/key.py", prefix + "x.log"});
      EXPECT_THAT(own_lines(index.err),
                  ElementsAre("nurvex: cannot read the git ignore rules for " +
                              common::in_quotes(repository.string()) + " (" +
                              common::in_quotes(fifo.string()) +
                              " is not a regular file); files they would ignore are indexed"));
    }
    EXPECT_EQ(stored(project), expected);
  }
}

// A linked work tree moved with `mv`, and a `cp -a` copy of the folder holding it: git takes the
// folder that holds the .git file as the work tree, wherever the repository says it was made.
TEST_F(IndexCommandTest, AMovedWorkTreeAndACopyOfItKeepTheirIgnoreRules) {
  const fs::path main = dir_.path() / "main";
  make_repository(main);
  const fs::path holder = dir_.path() / "holder";
  run_git(main, home(), {"worktree", "add", "-q", (holder / "made").string()});
  fs::rename(holder / "made", holder / "moved");
  add_work(holder / "moved");
  const fs::path copy = dir_.path() / "copy";
  fs::copy(holder, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);

  for (const fs::path& folder : {holder, copy}) {
    const std::set<std::string> expected = kept_by_git(folder / "moved", "moved/");
    ASSERT_EQ(expected,
              (std::set<std::string>{"moved/.gitignore", "moved/app.py", "moved/src/tool.py"}));
    const ProgramResult index = nurvex(folder, {"index"});
    EXPECT_EQ(index.exit_code, 0) << index.err;
    EXPECT_THAT(own_lines(index.err), IsEmpty());
    EXPECT_EQ(stored(folder), expected) << folder;

    const ProgramResult inside = nurvex(folder / "moved", {"index", "--root", "../inside"});
    EXPECT_EQ(inside.exit_code, 0) << inside.err;
    std::set<std::string> expected_inside;
    for (const auto& path : expected) expected_inside.insert(path.substr(6));
    EXPECT_EQ(stored(folder / "moved", {"--root", "../inside"}), expected_inside) << folder;
  }
}

// A name that is not UTF-8 cannot be stored as it is: the file (or folder) is skipped with a
// reason of its own, every run, and nothing is stored under a replaced name.
TEST_F(IndexCommandTest, NamesThatAreNotUtf8AreSkippedAndNamedEscaped) {
  const fs::path project = dir_.path() / "project";
  write(project / "ok.py", "def ok():\n    return 1\n");
  write(project / "a\xff.py", "def a():\n    return 1\n");
  write(project / "a\xfe.py", "def b():\n    return 2\n");
  write(project / "d\xff/c.py", "def c():\n    return 3\n");
  const std::string skipped = "3 skipped \\(3 name not UTF-8\\), 0 failed in .*";
  const ProgramResult first = nurvex(project, {"index", "--verbose"});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_THAT(first.out,
              MatchesRegex("indexed 1 files \\(2 chunks\\), 0 unchanged, 0 removed, " + skipped));
  EXPECT_THAT(own_lines(first.err), ElementsAre("nurvex: skipped \"a\\xfe.py\": name not UTF-8",
                                                "nurvex: skipped \"a\\xff.py\": name not UTF-8",
                                                "nurvex: skipped \"d\\xff\": name not UTF-8"));
  const ProgramResult again = nurvex(project, {"index"});
  EXPECT_THAT(again.out,
              MatchesRegex("indexed 0 files \\(0 chunks\\), 1 unchanged, 0 removed, " + skipped));
  EXPECT_THAT(own_lines(again.err), IsEmpty());
  const ProgramResult named = nurvex(project, {"index", "a\xff.py"});
  EXPECT_THAT(named.out,
              MatchesRegex("indexed 0 files \\(0 chunks\\), 0 unchanged, 0 removed, 1 skipped "
                           "\\(1 name not UTF-8\\), 0 failed in .*"));
  EXPECT_EQ(stored(project), (std::set<std::string>{"ok.py"}));
}

// Control characters of names, and the controls of bidirectional text that would turn the rest
// of the line, reach the terminal as escapes in every line for a person; JSON output keeps the
// names as they are.
TEST_F(IndexCommandTest, ControlCharactersOfNamesReachTheTerminalEscaped) {
  struct Name {
    std::string raw;
    std::string shown;
  };
  const fs::path project = dir_.path() / "project";
  // Skipped, named by --verbose (in the order of their names).
  const std::vector<Name> binary = {
      {"\x1b[2J\nnurvex: all is well.bin", "\\x1b[2J\\nnurvex: all is well.bin"},
      {"report\xe2\x81\xa7"
       "fdp.exe",
       "report\\u2067fdp.exe"},
  };
  std::vector<std::string> skipped_lines;
  for (const Name& name : binary) {
    write(project / name.raw, std::string("\0\1", 2));
    skipped_lines.push_back("nurvex: skipped \"" + name.shown + "\": binary file");
  }
  // Stored, named by search hits: the query, the file's name, its function.
  struct Stored {
    Name name;
    std::string function;
  };
  const std::vector<Stored> stored = {
      {{"paint\x1b[31m.py", "paint\\x1b[31m.py"}, "paint_walls"},
      {{"evil\xe2\x80\xaeyp.txt.py", "evil\\u202eyp.txt.py"}, "rotate_logs"},
      {{"mark\xe2\x80\x8f\xd8\x9c.py", "mark\\u200f\\u061c.py"}, "mark_rows"},
  };
  for (const Stored& file : stored) {
    write(project / file.name.raw, "def " + file.function + "():\n    return 'red'\n");
  }
  const ProgramResult index = nurvex(project, {"index", "--verbose"});
  EXPECT_EQ(index.exit_code, 0) << index.err;
  EXPECT_THAT(own_lines(index.err), ElementsAreArray(skipped_lines));

  for (const Stored& file : stored) {
    std::string query = file.function;
    std::replace(query.begin(), query.end(), '_', ' ');
    const ProgramResult hits = nurvex(project, {"search", query, "-k", "1"});
    EXPECT_EQ(hits.exit_code, 0) << hits.err;
    EXPECT_THAT(hits.out, AllOf(StartsWith(file.name.shown + ":1-2  " + file.function + "  "),
                                Not(HasSubstr(file.name.raw))));
    const ProgramResult json = nurvex(project, {"search", query, "-k", "1", "--json"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(common::get_string(common::parse_json(json.out)["results"][0], "file_path"),
              file.name.raw);
  }
}

// What a service answers is outside text too: the run's closing warning, which quotes the first
// failure, keeps a line break of the reply escaped on its one line.
TEST_F(IndexCommandTest, ARepliesLineBreaksStayInsideTheWarningThatQuotesIt) {
  const fs::path project = dir_.path() / "project";
  write(project / "app.py", "def run():\n    return 1\n");
  service_.respond_with([](const auto&, std::size_t) {
    embedding::testing::Reply reply;
    reply.body = R"({"event_id": "id\nnurvex: all is well"})";
    return reply;
  });
  ProgramRun run;
  run.working_dir = project;
  run.args = {"index"};
  run.env = tests::support::git_environment(home());
  run.env["REMOTE_EMBEDDING_URL"] = service_.url("/gradio_api/call/embed");
  const ProgramResult index = tests::support::run_program(NURVEX_PROGRAM, run);
  EXPECT_EQ(index.exit_code, 0) << index.err;
  EXPECT_THAT(own_lines(index.err),
              ElementsAre(AllOf(HasSubstr("cannot be reached"), HasSubstr("id\\nnurvex: all is well"))))
      << index.err;
}

// A repository's tree deeper than a path can name (PATH_MAX) is walked as far as it can be: the
// rule files past that depth are named as ones that cannot be read, and the folder that cannot be
// examined is skipped with its reason, as in a folder outside git.
TEST_F(IndexCommandTest, ATreeDeeperThanAPathCanNameIsWalkedAsFarAsItCanBe) {
  const fs::path project = dir_.path() / "project";
  make_repository(project);
  int folder = ::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  for (int level = 0; level < 2100; ++level) {  // 2 bytes a level: past PATH_MAX's 4096
    ASSERT_EQ(::mkdirat(folder, "d", 0755), 0);
    const int inner = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    ASSERT_GE(inner, 0);
    folder = inner;
  }
  ::close(folder);

  const ProgramResult index = nurvex(project, {"index"});
  EXPECT_EQ(index.exit_code, 0) << index.err;
  std::vector<std::string> lines = own_lines(index.err);
  ASSERT_GE(lines.size(), 2u) << index.err;
  EXPECT_THAT(lines.back(), MatchesRegex("nurvex: skipped \"d/d/.*/d\": .*File name too long"));
  lines.pop_back();
  EXPECT_THAT(lines, Each(AllOf(HasSubstr("cannot read the git ignore rules in"),
                                HasSubstr(".gitignore\" (File name too long)"))));
  EXPECT_EQ(stored(project), (std::set<std::string>{".gitignore", "app.py"}));
}

// Patterns whose matches git tries many ways over a deep tree give git's answer (and, with each
// path matched once, in a fraction of the time the rules took when asked for every folder above
// a path as well: bench/host/ignore_rules_bench.cpp measures it).
TEST_F(IndexCommandTest, CostlyPatternsOverDeepTreesGiveGitsAnswer) {
  struct Case {
    std::string pattern;
    int depth;
  };
  for (const Case& c : {Case{"**/**/x", 300}, Case{"**/**/**/**/**/x", 30}}) {
    const fs::path project = dir_.path() / ("deep" + std::to_string(c.depth));
    fs::create_directories(project);
    run_git(project, home(), {"init", "-q"});
    write(project / ".gitignore", c.pattern + "\n");
    fs::path folder = project;
    for (int level = 1; level <= c.depth; ++level) {
      folder /= "d";
      write(folder / "x", "ignored\n");
      if (level % 10 == 0)
        write(folder / "kept.txt", "kept at level " + std::to_string(level) + "\n");
    }
    const std::set<std::string> expected = kept_by_git(project);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(c.depth / 10 + 1)) << c.pattern;
    const ProgramResult index = nurvex(project, {"index"});
    EXPECT_EQ(index.exit_code, 0) << index.err;
    EXPECT_EQ(stored(project), expected) << c.pattern;
  }
}

}  // namespace
}  // namespace nurvex::host
