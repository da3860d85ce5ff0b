/*
 * Tests for absolute_path, which turns path text into an absolute path by collapsing repeated
 * slashes and "." parts while leaving ".." and "~" as plain names. Relative text is joined to the
 * current working directory. The first test fixes the rules for text that is already absolute,
 * such as "//" being kept but "///" becoming "/"; the second changes directory for each case and
 * puts it back at once.
 */
#include "common/absolute_path.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace nurvex::common {
namespace {

namespace fs = std::filesystem;

TEST(AbsolutePath, AbsoluteTexts) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/", "/"},
      {"//", "//"},
      {"///", "/"},
      {"//srv/x", "//srv/x"},
      {"///srv//x/", "/srv/x"},
      {"/a/./b/.", "/a/b"},
      {"/a/../b/..", "/a/../b/.."},  // parent parts are not resolved
      {"/~/x", "/~/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(absolute_path(c.path), c.expected) << c.path;
}

TEST(AbsolutePath, RelativeTextsJoinTheWorkingDirectory) {
  const fs::path saved = fs::current_path();
  const fs::path temp = fs::temp_directory_path();
  // The expected prefix is the canonical temp directory, since the working directory reported
  // after changing into temp has its links resolved, and temp itself may be reached through a
  // link.
  const std::string cwd = fs::canonical(temp).string();
  const struct {
    fs::path directory;
    const char* path;
    std::string expected;
  } cases[] = {
      {temp, "", cwd},
      {temp, ".", cwd},
      {temp, "./.root", cwd + "/.root"},
      {temp, "a//b/./", cwd + "/a/b"},
      {temp, "../x", cwd + "/../x"},
      {temp, "~", cwd + "/~"},
      {"/", "a", "/a"},
      {"/", "", "/"},
  };
  for (const auto& c : cases) {
    fs::current_path(c.directory);
    const std::string got = absolute_path(c.path);
    // The old directory is restored straight after the call, before checking, so a failing case
    // cannot leave later cases or tests in the wrong directory.
    fs::current_path(saved);
    EXPECT_EQ(got, c.expected) << c.directory << " + " << c.path;
  }
}

}  // namespace
}  // namespace nurvex::common
