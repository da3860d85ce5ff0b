#include "host/project_files.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <git2.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::host {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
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

  void make_git_work_tree() {
    git_libgit2_init();
    git_repository* repository = nullptr;
    ASSERT_EQ(git_repository_init(&repository, root_.c_str(), 0), 0);
    git_repository_free(repository);
    git_libgit2_shutdown();
  }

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
  EXPECT_EQ(found.skipped[0].reason, "larger than the limit of 100 bytes (101 bytes)");
  EXPECT_EQ(found.skipped[1].path, at("image.bin"));
  EXPECT_EQ(found.skipped[1].reason, "binary file");
  EXPECT_EQ(found.skipped[2].path, at("link.py"));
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

}  // namespace
}  // namespace nurvex::host
