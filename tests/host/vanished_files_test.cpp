#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/absolute_path.hpp"
#include "common/json.hpp"
#include "host/project_files.hpp"
#include "host/vanished_files.hpp"
#include "tests/coding/api/api_fixture.hpp"

namespace nurvex::host {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class VanishedFilesTest : public coding::api::testing::ApiTest {
 protected:
  void store(const std::string& path) {
    write(path, "def f():\n    return '" + path + "'\n");
    ASSERT_NE(common::get_string(api().index_file("a", path), "status"), "error") << path;
  }

  std::vector<std::string> stored_paths() {
    std::vector<std::string> paths;
    for (const auto& record : records()) paths.push_back(common::get_string(record, "file_path"));
    std::sort(paths.begin(), paths.end());
    return paths;
  }
};

// Which stored files count as under a walked folder and gone: the walk's own spelling, the
// absolute one, but not a folder whose name merely starts the same, nor what still exists, nor
// content written by path (it has no file on disk).
TEST_F(VanishedFilesTest, OnlyStoredFilesUnderAWalkedFolderThatAreGoneFromDiskLeave) {
  const std::string absolute = common::absolute_path("src/abs_gone.py");
  const std::vector<std::string> gone = {"src/gone.py", "src/deep/gone.py", "srcx/gone.py",
                                         "other/gone.py", absolute};
  for (const std::string& path : gone) store(path);
  store("src/ignored.py");
  store("src/kept.py");
  api().store().store_file_context("a", "src/written.md", "# Written by path\n", "markdown");
  for (const std::string& path : gone) fs::remove(path);
  fs::remove("src/ignored.py");
  write("src/ignored.py", "still here\n");  // exists, though a walk may leave it out

  ProjectFiles project = find_project_files({"./src/"}, "root");
  project.files.erase(std::remove(project.files.begin(), project.files.end(), "src/ignored.py"),
                      project.files.end());
  EXPECT_EQ(remove_vanished_files(api(), "a", project, "root"), 3u);
  EXPECT_THAT(stored_paths(), ElementsAre("other/gone.py", "src/ignored.py", "src/kept.py",
                                          "src/written.md", "srcx/gone.py"));
  EXPECT_EQ(remove_vanished_files(api(), "a", project, "root"), 0u);
}

TEST_F(VanishedFilesTest, FilesNamedOnTheirOwnRemoveNothing) {
  store("a.py");
  store("b.py");
  fs::remove("b.py");
  const ProjectFiles project = find_project_files({"a.py"}, "root");
  EXPECT_EQ(remove_vanished_files(api(), "a", project, "root"), 0u);
  EXPECT_THAT(stored_paths(), ElementsAre("a.py", "b.py"));
  // The working folder walked as "." holds every relative path that does not climb out of it.
  EXPECT_EQ(remove_vanished_files(api(), "a", find_project_files({"."}, "root"), "root"), 1u);
  EXPECT_THAT(stored_paths(), ElementsAre("a.py"));
}

}  // namespace
}  // namespace nurvex::host
