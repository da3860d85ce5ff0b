// What the server's tools read is learned for the next `nurvex index` as that run would learn it:
// once settled, only inside the working folder, and beside what earlier runs learned.
#include "host/tool_read_files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "common/file_identity.hpp"
#include "common/paths.hpp"
#include "host/known_files.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::host {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::system_clock;
using tests::support::write;

// A clock of every file system that reads an hour later than this machine's.
std::optional<system_clock::time_point> an_hour_later(const fs::path&) {
  return system_clock::now() + hours(1);
}

class ToolReadFilesTest : public ::testing::Test {
 protected:
  // The server works in the project folder: the tools' paths are taken there.
  ToolReadFilesTest() {
    fs::create_directories(root_);
    fs::current_path(project_);
  }
  ~ToolReadFilesTest() override { fs::current_path(before_); }

  // What a run that starts long after every file here settled knows of the file.
  std::optional<KnownFile> known(const std::string& path) const {
    const std::optional<common::FileIdentity> identity = common::regular_file_identity(path);
    if (!identity) return std::nullopt;
    return KnownFiles(root_, an_hour_later).earlier(path, *identity);
  }

  static std::string hash_of(const std::string& path) { return common::file_content_hash(path).hex; }

  const fs::path before_ = fs::current_path();
  tests::support::TempDir dir_{"nurvex-tool-reads"};
  const fs::path project_ = fs::canonical(dir_.path()) / "project";
  const fs::path root_ = project_ / ".nurvex";
  const fs::path outside_ = fs::canonical(dir_.path()) / "outside";
};

TEST_F(ToolReadFilesTest, WhatTheToolsReadIsLearnedOnlyInsideTheWorkingFolder) {
  write(project_ / "a.py", "a = 1\n");
  write(project_ / "sub/b.py", "b = 2\n");
  write(project_ / "c.bin", std::string("\0\1\2", 3));
  write(outside_ / "secret.py", "secret = 3\n");
  fs::create_symlink(outside_ / "secret.py", project_ / "out.py");
  {
    ToolReadFiles files(root_, milliseconds(0), an_hour_later);
    for (const std::string& path : {std::string("a.py"), std::string("sub/../sub/b.py"),
                                    (project_ / "c.bin").string(), (outside_ / "secret.py").string(),
                                    std::string("out.py"), std::string("gone.py")}) {
      files.note(path);
    }
    files.wait_until_looked_at();
  }
  // Let through: any spelling of a file inside, text or binary.
  ASSERT_TRUE(known("a.py"));
  EXPECT_EQ(known("a.py")->content_hash, hash_of("a.py"));
  EXPECT_FALSE(known("a.py")->binary);
  ASSERT_TRUE(known("sub/b.py"));
  EXPECT_EQ(known("sub/b.py")->content_hash, hash_of("sub/b.py"));
  ASSERT_TRUE(known("c.bin"));
  EXPECT_TRUE(known("c.bin")->binary);
  // Not read: outside the working folder, by its path or through a link (gone.py was not there).
  EXPECT_FALSE(known((outside_ / "secret.py").string()));
  EXPECT_FALSE(known("out.py"));
}

TEST_F(ToolReadFilesTest, AFileIsLearnedOnlyOnceSettledAndBesideWhatEarlierRunsLearned) {
  write(project_ / "x.py", "x = 1\n");
  write(project_ / "y.py", "y = 2\n");
  {
    KnownFiles earlier_run(root_, an_hour_later);
    const common::FileIdentity x = *common::regular_file_identity("x.py");
    earlier_run.before_reading("x.py", x);
    earlier_run.learn("x.py", {x, false, hash_of("x.py")});
    earlier_run.save({});
  }
  std::atomic<bool> settled{false};
  {
    ToolReadFiles files(root_, milliseconds(20), [&](const fs::path&) {
      return settled ? system_clock::now() + hours(1) : system_clock::now();
    });
    files.note("y.py");
    files.wait_until_looked_at();
    EXPECT_FALSE(known("y.py"));  // just written: a second write could keep its every field
    settled = true;
    files.wait_until_looked_at();  // noted again when it was found unsettled
    ASSERT_TRUE(known("y.py"));
    EXPECT_EQ(known("y.py")->content_hash, hash_of("y.py"));
    ASSERT_TRUE(known("x.py"));
    EXPECT_EQ(known("x.py")->content_hash, hash_of("x.py"));
  }
  // A file not yet due when the server stops is left to the next run; stopping does not wait.
  ToolReadFiles later(root_, hours(1));
  later.note("x.py");
}

}  // namespace
}  // namespace nurvex::host
