// What `nurvex index` keeps of the files it read: kept only for a file as it was before it was
// read, read back only while the file is still that version, and never trusted when damaged.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/file_identity.hpp"
#include "common/files.hpp"
#include "host/known_files.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::host {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::system_clock;
using tests::support::write;

// A clock of every file system that reads an hour later than this machine's.
std::optional<system_clock::time_point> an_hour_later(const fs::path&) {
  return system_clock::now() + hours(1);
}

class KnownFilesTest : public ::testing::Test {
 protected:
  // As seen by a run that starts long after every file here settled.
  KnownFiles settled_run() const { return KnownFiles(root_, an_hour_later); }

  // Learns the file as a run does: its file system's time taken before it is read.
  static void read_and_learn(KnownFiles& run, const std::string& path, const KnownFile& known) {
    run.before_reading(path, known.identity);
    run.learn(path, known);
  }

  static KnownFile text_file(const fs::path& path, const std::string& hash) {
    return {*common::regular_file_identity(path), false, hash};
  }

  tests::support::TempDir dir_{"nurvex-known"};
  fs::path root_ = dir_.path() / "root";
  fs::path project_ = dir_.path() / "project";
};

TEST_F(KnownFilesTest, WhatARunLearnedIsKnownToTheNextWhileTheFileKeepsItsIdentity) {
  fs::create_directories(root_);
  write(project_ / "a.py", "a = 1\n");
  write(project_ / "b.bin", std::string("\0\1", 2));
  const std::string a = project_ / "a.py";
  const std::string b = project_ / "b.bin";
  {
    KnownFiles run = settled_run();
    read_and_learn(run, a, text_file(a, "hash-of-a"));
    read_and_learn(run, b, {*common::regular_file_identity(b), true, ""});
    ASSERT_EQ(run.learned(a)->content_hash, "hash-of-a");
    run.save({project_.string()});
  }
  const KnownFiles next = settled_run();
  const common::FileIdentity identity = *common::regular_file_identity(a);
  ASSERT_TRUE(next.earlier(a, identity).has_value());
  EXPECT_EQ(next.earlier(a, identity)->content_hash, "hash-of-a");
  EXPECT_FALSE(next.earlier(a, identity)->binary);
  EXPECT_TRUE(next.earlier(b, *common::regular_file_identity(b))->binary);
  // Another version of the file: any field of its identity differs.
  const std::function<void(common::FileIdentity&)> changes[] = {
      [](auto& other) { ++other.device; }, [](auto& other) { ++other.inode; },
      [](auto& other) { ++other.size; }, [](auto& other) { ++other.modified_ns; },
      [](auto& other) { ++other.changed_ns; }};
  for (std::size_t field = 0; field < std::size(changes); ++field) {
    common::FileIdentity other = identity;
    changes[field](other);
    EXPECT_FALSE(next.earlier(a, other).has_value()) << "field " << field;
  }
  // The same file named relative to the working folder.
  const fs::path here = fs::current_path();
  fs::current_path(project_);
  const KnownFiles from_project = settled_run();
  fs::current_path(here);
  EXPECT_TRUE(from_project.earlier("./a.py", identity).has_value());
}

TEST_F(KnownFilesTest, AFileChangedWithinTheClockTickOfTheRunIsNotLearned) {
  fs::create_directories(root_);
  write(project_ / "a.py", "a = 1\n");
  const std::string a = project_ / "a.py";
  KnownFiles run(root_);  // the file changed a moment ago
  EXPECT_FALSE(run.before_reading(a, *common::regular_file_identity(a)));
  run.learn(a, text_file(a, "hash-of-a"));
  EXPECT_FALSE(run.learned(a).has_value());
  run.save({project_.string()});
  EXPECT_FALSE(fs::exists(root_ / ".known_files"));
  // Nothing is learned of a file whose file system's time was not taken before it was read.
  KnownFiles unasked = settled_run();
  unasked.learn(a, text_file(a, "hash-of-a"));
  EXPECT_FALSE(unasked.learned(a).has_value());
}

// Whether a file settled is told by a time taken on its own file system's clock, whatever this
// machine's clock says: in the coding root when the file lies on its file system (nothing is
// made in the project then), else in the file's folder, and by this machine's clock only where
// neither can tell. One time serves every file of a file system.
TEST_F(KnownFilesTest, AFileSettlesByTheClockOfItsOwnFileSystem) {
  write(project_ / "a.py", "a = 1\n");
  write(project_ / "sub/b.py", "b = 2\n");
  const std::string a = project_ / "a.py";
  const std::string b = project_ / "sub/b.py";
  const common::FileIdentity a_identity = *common::regular_file_identity(a);
  const auto changed = system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::nanoseconds(a_identity.changed_ns)));
  struct Case {
    const char* what;
    bool root_exists;
    std::optional<std::chrono::seconds> file_system_time;  // after the file's change time
    std::vector<fs::path> asked;
    std::optional<bool> learned;  // nullopt: as this machine's clock tells
  };
  const std::vector<Case> cases = {
      {"a file server's clock behind the machine's", true, std::chrono::seconds(1), {root_}, false},
      {"its clock past the file's change", true, std::chrono::seconds(3), {root_}, true},
      {"no coding root yet: asked in the file's folder",
       false,
       std::chrono::seconds(3),
       {project_},
       true},
      {"no time to be had there: this machine's clock",
       true,
       std::nullopt,
       {root_, project_},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    if (c.root_exists) fs::create_directories(root_);
    std::vector<fs::path> asked;
    KnownFiles run(root_, [&](const fs::path& folder) -> std::optional<system_clock::time_point> {
      asked.push_back(folder);
      if (!c.file_system_time) return std::nullopt;
      return changed + *c.file_system_time;
    });
    const bool settled_before = common::identity_settled(a_identity, system_clock::now());
    const bool settled = run.before_reading(a, a_identity);
    const bool settled_after = common::identity_settled(a_identity, system_clock::now());
    if (c.learned) {
      EXPECT_EQ(settled, *c.learned);
    } else {
      EXPECT_TRUE(settled ? settled_after : !settled_before);
    }
    run.learn(a, text_file(a, "hash-of-a"));
    EXPECT_EQ(run.learned(a).has_value(), settled);
    run.before_reading(b, *common::regular_file_identity(b));  // the same file system
    EXPECT_EQ(asked, c.asked);
  }
}

TEST_F(KnownFilesTest, TheTableKeepsFilesOutsideTheWalkDropsThoseGoneAndIsNotRewrittenForNothing) {
  fs::create_directories(root_);
  for (const char* name : {"walked/kept.py", "walked/gone.py", "elsewhere/other.py"}) {
    write(project_ / name, name);
  }
  const std::string kept = project_ / "walked/kept.py";
  const std::string gone = project_ / "walked/gone.py";
  const std::string other = project_ / "elsewhere/other.py";
  {
    KnownFiles run = settled_run();
    for (const std::string& path : {kept, gone, other})
      read_and_learn(run, path, text_file(path, path));
    run.save({project_.string()});
  }
  fs::remove(gone);
  {
    // A run over "walked" alone learns what it still finds there.
    KnownFiles run = settled_run();
    run.learn(kept, *run.earlier(kept, *common::regular_file_identity(kept)));
    run.save({(project_ / "walked").string()});
  }
  const auto table = common::regular_file_identity(root_ / ".known_files");
  {
    const KnownFiles next = settled_run();
    EXPECT_TRUE(next.earlier(kept, *common::regular_file_identity(kept)).has_value());
    EXPECT_TRUE(next.earlier(other, *common::regular_file_identity(other)).has_value());
    // Written down with gone.py's last identity, which nothing has any longer.
    common::FileIdentity last{};
    EXPECT_FALSE(next.earlier(gone, last).has_value());
  }
  // A run that learns only what was known writes nothing.
  KnownFiles same = settled_run();
  same.learn(kept, *same.earlier(kept, *common::regular_file_identity(kept)));
  same.save({(project_ / "walked").string()});
  EXPECT_EQ(common::regular_file_identity(root_ / ".known_files"), table);
}

TEST_F(KnownFilesTest, ADamagedTableKnowsNothingAndIsWrittenAgain) {
  fs::create_directories(root_);
  write(project_ / "a.py", "a = 1\n");
  const std::string a = project_ / "a.py";
  {
    KnownFiles run = settled_run();
    read_and_learn(run, a, text_file(a, "hash-of-a"));
    run.save({project_.string()});
  }
  const std::string good = common::read_file_bytes(root_ / ".known_files");
  std::string flipped = good;
  flipped[flipped.size() - 3] ^= 1;
  const std::string damages[] = {"", good.substr(0, 10), good.substr(0, good.size() - 1), flipped,
                                 "NVXKNOW2" + good.substr(8), good + "x"};
  for (const std::string& damaged : damages) {
    write(root_ / ".known_files", damaged);
    KnownFiles run = settled_run();
    EXPECT_FALSE(run.earlier(a, *common::regular_file_identity(a)).has_value()) << damaged.size();
    read_and_learn(run, a, text_file(a, "hash-of-a"));
    run.save({project_.string()});
    EXPECT_EQ(common::read_file_bytes(root_ / ".known_files"), good);
  }
}

}  // namespace
}  // namespace nurvex::host
