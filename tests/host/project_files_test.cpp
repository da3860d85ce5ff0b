#include <git2.h>
#include <sys/stat.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "host/project_files.hpp"
#include "tests/support/files.hpp"
#include "tests/support/real_git.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::host {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using tests::support::write;

void init_repository(const fs::path& folder) {
  git_libgit2_init();
  git_repository* repository = nullptr;
  ASSERT_EQ(git_repository_init(&repository, folder.c_str(), 0), 0);
  git_repository_free(repository);
  git_libgit2_shutdown();
}

// Keeps libgit2 in this process away from the user's and the system's git configuration, until
// the matching git_libgit2_shutdown.
void isolate_libgit2(const fs::path& empty_folder) {
  git_libgit2_init();
  fs::create_directories(empty_folder);
  for (const git_config_level_t level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG,
                                         GIT_CONFIG_LEVEL_GLOBAL, GIT_CONFIG_LEVEL_PROGRAMDATA}) {
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, empty_folder.c_str());
  }
}

// A small project: a git work tree with ignore rules at two levels, a hidden folder, a binary
// file, a file over the size limit, a symbolic link and a coding root that is not hidden.
class ProjectFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::set_max_source_bytes(100);
    root_ = dir_.path() / "project";
    fs::create_directories(root_);
    write(root_ / ".gitignore", "build/\n*.log\n!keep.log\n");
    write(root_ / "src/a.py", "def a():\n    return 1\n");
    write(root_ / "src/b.txt", "notes\n");
    write(root_ / "build/out.py", "x = 1\n");
    write(root_ / "debug.log", "log\n");
    write(root_ / "keep.log", "kept\n");
    write(root_ / "sub/.gitignore", "secret.py\n");
    write(root_ / "sub/secret.py", "token = 1\n");
    write(root_ / "sub/open.py", "y = 2\n");
    write(root_ / ".hidden/x.py", "z = 3\n");
    write(root_ / "image.bin", std::string("PNG\0\1\2", 6));
    write(root_ / "big.py", std::string(101, 'x'));
    write(root_ / "store/chunks.json", "{}");
    fs::create_symlink(root_ / "src/a.py", root_ / "link.py");
  }
  void TearDown() override { common::reset_max_source_bytes(); }

  void make_git_work_tree() { init_repository(root_); }

  std::string at(const std::string& name) const { return (root_ / name).string(); }

  tests::support::TempDir dir_{"nurvex-walk"};
  fs::path root_;
};

TEST_F(ProjectFilesTest, GitWorkTreeSkipsIgnoredHiddenBinaryLargeLinksAndTheCodingRoot) {
  make_git_work_tree();
  const ProjectFiles found = find_project_files({root_.string()}, root_ / "store");
  EXPECT_THAT(found.files, ElementsAre(at(".gitignore"), at("keep.log"), at("src/a.py"), at("src/b.txt"),
                                       at("sub/.gitignore"), at("sub/open.py")));
  ASSERT_EQ(found.skipped.size(), 3u);
  EXPECT_EQ(found.skipped[0].path, at("big.py"));
  EXPECT_EQ(found.skipped[0].kind, SkipKind::TooLarge);
  EXPECT_EQ(found.skipped[0].reason, "larger than the limit of 100 bytes (101 bytes)");
  EXPECT_EQ(found.skipped[1].path, at("image.bin"));
  EXPECT_EQ(found.skipped[1].kind, SkipKind::Binary);
  EXPECT_EQ(found.skipped[1].reason, "binary file");
  EXPECT_EQ(found.skipped[2].path, at("link.py"));
  EXPECT_EQ(found.skipped[2].kind, SkipKind::SymbolicLink);
  EXPECT_EQ(found.skipped[2].reason, "symbolic link");
  EXPECT_THAT(found.warnings, IsEmpty());
}

TEST_F(ProjectFilesTest, OutsideAGitWorkTreeIgnoreFilesMeanNothing) {
  const ProjectFiles found = find_project_files({root_.string()}, root_ / "store");
  EXPECT_THAT(found.files, ElementsAre(at(".gitignore"), at("build/out.py"), at("debug.log"), at("keep.log"),
                                       at("src/a.py"), at("src/b.txt"), at("sub/.gitignore"),
                                       at("sub/open.py"), at("sub/secret.py")));
}

TEST_F(ProjectFilesTest, WhatIsNamedOnPurposeIsTakenEvenWhenIgnoredButNeverWhenBinaryOrLarge) {
  make_git_work_tree();
  const ProjectFiles found = find_project_files(
      {at("debug.log"), at("build"), at(".hidden"), at("image.bin"), at("big.py")}, root_ / "store");
  EXPECT_THAT(found.files, ElementsAre(at("debug.log"), at("build/out.py"), at(".hidden/x.py")));
  ASSERT_EQ(found.skipped.size(), 2u);
  EXPECT_EQ(found.skipped[0].reason, "binary file");
  EXPECT_EQ(found.skipped[1].path, at("big.py"));
}

TEST_F(ProjectFilesTest, OnlyARegularFileWithANulInItsFirstBytesLooksBinary) {
  write(root_ / "late_nul.py", std::string(BINARY_PROBE_BYTES, 'x') + std::string("\0", 1));
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  EXPECT_TRUE(looks_binary(common::open_regular_file(at("image.bin"))));
  EXPECT_FALSE(looks_binary(common::open_regular_file(at("src/a.py"))));
  EXPECT_FALSE(
      looks_binary(common::open_regular_file(at("late_nul.py"))));  // past the bytes that decide
  EXPECT_TRUE(looks_binary(common::open_regular_file(at("link.py"))) ==
              looks_binary(common::open_regular_file(at("src/a.py"))));
  // A FIFO (a file swapped for one since it was listed) is not waited on.
  EXPECT_FALSE(looks_binary(common::open_regular_file(at("pipe"))));
  EXPECT_FALSE(looks_binary(common::open_regular_file(at("missing.py"))));
}

TEST_F(ProjectFilesTest, PathsKeepTheirGivenFormNormalised) {
  const ProjectFiles found = find_project_files({at("src/") + "/./"}, root_ / "store");
  EXPECT_THAT(found.files, ElementsAre(at("src/a.py"), at("src/b.txt")));
}

TEST_F(ProjectFilesTest, APathThatNamesNothingIsRefused) {
  EXPECT_THROW(find_project_files({at("missing")}, root_ / "store"), InvalidInputError);
}

TEST_F(ProjectFilesTest, TheCodingRootGivenAsAFolderToWalkYieldsNothing) {
  const ProjectFiles found = find_project_files({at("store")}, root_ / "store");
  EXPECT_THAT(found.files, IsEmpty());
}

// A folder holding several repositories side by side and nested, beside a plain folder, each
// with its own rules: what `git status --ignored` reports in each repository. No global or
// system git configuration is read.
class RepositoriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    isolate_libgit2(dir_.path() / "no-config");  // held until TearDown
    ws_ = dir_.path() / "ws";
    // one: a repository of its own.
    init_repository(ws_ / "one");
    write(ws_ / "one/.gitignore", "build/\nsecret_conf.py\n");
    write(ws_ / "one/build/out.py", "x = 1\n");
    write(ws_ / "one/secret_conf.py", "key = 1\n");
    write(ws_ / "one/src/a.py", "a = 1\n");
    write(ws_ / "one/debug.log", "log\n");
    write(ws_ / "one/build/kept.py", "k = 1\n");
    track(ws_ / "one", "build/kept.py");  // added on purpose: tracked, so not ignored
    // two: another, with an exclude file, a nested repository, a nested one it ignores, and a
    // folder whose .git is no repository.
    init_repository(ws_ / "two");
    write(ws_ / "two/.gitignore", "*.log\nvendor/\n");
    write(ws_ / "two/.git/info/exclude", "venv/\n");
    write(ws_ / "two/debug.log", "log\n");
    write(ws_ / "two/secret_conf.py", "key = 2\n");
    write(ws_ / "two/venv/v.py", "v = 1\n");
    fs::create_directories(ws_ / "two/fake/.git");
    write(ws_ / "two/fake/debug.log", "log\n");
    write(ws_ / "two/fake/f.py", "f = 1\n");
    init_repository(ws_ / "two/vendor");
    write(ws_ / "two/vendor/x.py", "x = 2\n");
    // two/inner: nested, with its own exclude file and a core.excludesFile in its config; the
    // outer "*.log" does not reach into it.
    init_repository(ws_ / "two/inner");
    write(ws_ / "two/inner/.git/info/exclude", "local.py\n");
    write(dir_.path() / "inner_excludes", "keep.py\n");
    std::ofstream(ws_ / "two/inner/.git/config", std::ios::app)
        << "[core]\n\texcludesFile = " << (dir_.path() / "inner_excludes").string() << "\n";
    write(ws_ / "two/inner/local.py", "l = 1\n");
    write(ws_ / "two/inner/keep.py", "k = 1\n");
    write(ws_ / "two/inner/debug.log", "log\n");
    write(ws_ / "two/inner/notes.py", "n = 1\n");
    // plain: no repository, so no rules.
    write(ws_ / "plain/debug.log", "log\n");
    write(ws_ / "plain/secret_conf.py", "key = 3\n");
  }
  void TearDown() override { git_libgit2_shutdown(); }

  static void track(const fs::path& work_tree, const std::string& path) {
    git_repository* repository = nullptr;
    ASSERT_EQ(git_repository_open(&repository, work_tree.c_str()), 0);
    git_index* index = nullptr;
    ASSERT_EQ(git_repository_index(&index, repository), 0);
    EXPECT_EQ(git_index_add_bypath(index, path.c_str()), 0);
    EXPECT_EQ(git_index_write(index), 0);
    git_index_free(index);
    git_repository_free(repository);
  }

  std::string at(const std::string& name) const { return (ws_ / name).string(); }

  tests::support::TempDir dir_{"nurvex-repos"};
  fs::path ws_;
};

TEST_F(RepositoriesTest, EachRepositoryTheWalkEntersLeavesOutWhatItsOwnRulesIgnore) {
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {{"."},
       {"one/.gitignore", "one/build/kept.py", "one/debug.log", "one/src/a.py", "plain/debug.log",
        "plain/secret_conf.py", "two/.gitignore", "two/fake/f.py", "two/inner/debug.log",
        "two/inner/notes.py", "two/secret_conf.py"}},
      {{"two/inner"}, {"two/inner/debug.log", "two/inner/notes.py"}},
      {{"two/fake"}, {"two/fake/f.py"}},
      // Named on purpose, an ignored repository is walked by its own rules.
      {{"two/vendor", "one/build"}, {"two/vendor/x.py", "one/build/kept.py", "one/build/out.py"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> given, expected;
    for (const auto& path : c.given) given.push_back(at(path));
    for (const auto& path : c.files) expected.push_back(at(path));
    const ProjectFiles found = find_project_files(given, dir_.path() / "store");
    EXPECT_EQ(found.files, expected) << c.given[0];
    EXPECT_THAT(found.warnings, IsEmpty()) << c.given[0];
  }
}

// A .git file names a repository (a submodule's, a linked work tree's): never a project file,
// also when the repository it names is gone (a folder copied out of its parent).
TEST_F(RepositoriesTest, TheGitEntryOfARepositoryIsNeverAProjectFile) {
  write(ws_ / "plain/sub/.git", "gitdir: ../../two/.git/modules/sub\n");
  write(ws_ / "plain/sub/s.py", "s = 1\n");
  const ProjectFiles found = find_project_files({at("plain")}, dir_.path() / "store");
  EXPECT_THAT(found.files,
              ElementsAre(at("plain/debug.log"), at("plain/secret_conf.py"), at("plain/sub/s.py")));
  EXPECT_THAT(found.warnings, IsEmpty());
}

// Each ignore file as git reads it, pattern by pattern: the walk keeps exactly the files that
// `git status --ignored` lists as untracked.
class IgnorePatternsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    isolate_libgit2(dir_.path() / "home");  // held until TearDown
    work_ = dir_.path() / "work";
    fs::create_directories(work_);
    tests::support::run_git(work_, home(), {"init", "-q"});
    for (const std::string name : {"a.py",
                                   "b.txt",
                                   "x",
                                   "food",
                                   "Foo.py",
                                   "foo.pyc",
                                   "foo.pyo",
                                   "x.PY",
                                   "1st.py",
                                   "#hash.py",
                                   "!bang.py",
                                   "sp ace.py",
                                   "trail.py ",
                                   "br[ack]et.py",
                                   "q?.py",
                                   "star*.py",
                                   "back\\slash.py",
                                   "]b.py",
                                   "-.py",
                                   "d/x",
                                   "d/a.py",
                                   "d/e/x",
                                   "d/e/f.log",
                                   "d/e/g/x",
                                   "build/out.py",
                                   "build/sub/x.py",
                                   "src/build/y.py",
                                   "src/lib/a.py",
                                   "src/lib/deep/z.py",
                                   "src/x",
                                   "abc/x/y/abc.py",
                                   "abc/abc.py",
                                   "foo/x",
                                   "fooX/x",
                                   "foo/bar/x",
                                   "doc/readme.md",
                                   "logs/app.log",
                                   "a/b/c/d/e.py"}) {
      write(work_ / name, "text\n");
    }
  }
  void TearDown() override { git_libgit2_shutdown(); }

  fs::path home() const { return dir_.path() / "home"; }

  // The files the walk keeps and those git keeps, relative to the work tree.
  void expect_as_git(const std::string& shown) {
    const tests::support::GitStatus git = tests::support::git_status(work_, home());
    const ProjectFiles found = find_project_files({work_.string()}, dir_.path() / "store");
    std::set<std::string> kept;
    for (const auto& file : found.files) kept.insert(file.substr(work_.string().size() + 1));
    EXPECT_EQ(kept, git.untracked) << shown;
    EXPECT_THAT(found.warnings, IsEmpty()) << shown;
  }

  tests::support::TempDir dir_{"nurvex-patterns"};
  fs::path work_;
};

TEST_F(IgnorePatternsTest, EachPatternLeavesOutWhatGitLeavesOut) {
  const std::vector<std::string> ignore_files = {
      // Names at any depth, paths from the file's folder, folders only.
      "*.py", "/a.py", "a.py", "d/", "d", "/d/x", "d/x", "x", "/x", "x/", "e/", "d/e/", "/d/e/",
      "a/b/c/d/e.py", "a/b/c/d/e.py/", "src/lib/deep", "src/lib/deep/", "deep/", "/src/", "*.log",
      "*.LOG", "*/x", "/*.py", "d/*/x", "src/*/a.py", "src/*", "s*/l*/", "*x", "x*", "f*d", "*.p?",
      // "**" across folders, and where it is only a "*".
      "d/**", "**/x", "**/e/x", "d/**/x", "d/**/g/x", "src/**/a.py", "**/lib", "lib/**",
      "src/lib/**", "**", "*", "**/", "**/**/x", "***/x", "a/**/e.py", "a/**/b/**/e.py",
      "abc/**/abc.py", "**/abc.py", "foo**/x", "d**/x", "x**", "**x",
      // Re-included files, and a parent folder that cannot be re-entered.
      "*\n!*.py", "*.py\n!a.py", "build/\n!build/out.py", "build/*\n!build/out.py",
      "doc\n!doc/readme.md", "!bang.py", "*\n!*/\n!*.md",
      // Sets, classes and escapes.
      "*.py[co]", "foo.py?", "[ab].py", "[!a].py", "[^a].py", "[a-c].py", "[]]b.py", "[!]]*.py",
      "[-].py", "[a-].py", "?.py", "??.py", "[[:digit:]]*", "[[:upper:]]*", "[[:alpha:]].py",
      "[[:punct:]]*", "[[:bogus:]].py", "[a", "[[:alpha:]", "[[:x]b.py", "br\\[ack\\]et.py",
      "br[[]ack]et.py", "q\\?.py", "q?.py", "star\\*.py", "back\\\\slash.py", "\\", "x\\",
      // Comments, blanks, line ends and a byte-order mark.
      "\\#hash.py", "#hash.py", "\\!bang.py", "sp\\ ace.py", "sp ace.py", "trail.py\\ ",
      "trail.py ", "*.py   ", "*.py\r\n", "\xEF\xBB\xBF*.py", "\n\n   \n#*\n*.txt"};
  for (const std::string& rules : ignore_files) {
    write(work_ / ".gitignore", rules);
    expect_as_git(common::printable(rules));
  }
}

// A .gitignore deeper down overrides those above it; info/exclude comes after every .gitignore,
// core.excludesFile after it; core.ignorecase folds letter case.
TEST_F(IgnorePatternsTest, IgnoreFilesTakeEffectInGitsOrder) {
  write(work_ / ".gitignore", "*.log\nx\n");
  write(work_ / "d/.gitignore", "!/x\n");
  write(work_ / "d/e/.gitignore", "!f.log\n");
  write(work_ / ".git/info/exclude", "*.md\n!a.py\n");
  write(home() / "excludes", "*.py\n*.txt\n!b.txt\n");
  tests::support::run_git(work_, home(),
                          {"config", "core.excludesFile", (home() / "excludes").string()});
  expect_as_git("nested rules");
  write(work_ / "d/e/.gitignore", "");
  tests::support::run_git(work_, home(), {"config", "core.ignorecase", "true"});
  write(work_ / ".gitignore", "*.LOG\nD/E/\n[A-C].py\n");
  expect_as_git("ignoring case");
}

}  // namespace
}  // namespace nurvex::host
