// The file helpers on file systems that lack what the kernel's own offer: no hard links (exFAT,
// FAT), no rename flags either (some FUSE file systems), as the FUSE double of
// tests/support/file_system_double.cpp shows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "tests/support/file_system_double.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::common {
namespace {

namespace fs = std::filesystem;
using tests::support::FileSystemDouble;
using tests::support::FileSystemTraits;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct Kind {
  const char* name;
  FileSystemTraits traits;
};
const Kind WITHOUT_LINKS[] = {
    {"no hard links", {.no_links = true}},
    {"no hard links and no rename flags", {.no_links = true, .no_rename_flags = true}},
};

// A file is created whole or not at all and never over one that is there, and of racers one
// wins, on each kind; no temporary file is left.
TEST(OtherFileSystems, FilesAreCreatedOnlyWhereNothingIs) {
  for (const Kind& kind : WITHOUT_LINKS) {
    SCOPED_TRACE(kind.name);
    tests::support::TempDir dir("other-fs");
    const FileSystemDouble mounted(dir.path(), kind.traits);
    REQUIRE_MOUNTED(mounted);
    const fs::path folder = mounted.path();

    EXPECT_TRUE(create_file_if_absent(folder / "config.json", "first"));
    EXPECT_FALSE(create_file_if_absent(folder / "config.json", "second"));
    EXPECT_EQ(read_file_bytes(folder / "config.json"), "first");
    fs::create_directory(folder / "folder");
    EXPECT_FALSE(create_file_if_absent(folder / "folder", "x"));
    EXPECT_THROW(create_file_if_absent(folder / "missing" / "x.json", "x"), IoError);

    constexpr int RACERS = 8;
    std::vector<int> won(RACERS, 0);
    std::vector<std::thread> racers;
    for (int i = 0; i < RACERS; ++i) {
      racers.emplace_back([&, i] {
        won[i] = create_file_if_absent(folder / "race.json", "racer " + std::to_string(i));
      });
    }
    for (auto& racer : racers) racer.join();
    EXPECT_EQ(std::count(won.begin(), won.end(), 1), 1);
    const auto winner = std::find(won.begin(), won.end(), 1) - won.begin();
    EXPECT_EQ(read_file_bytes(folder / "race.json"), "racer " + std::to_string(winner));
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"config.json", "folder", "race.json"}));
  }
}

// A damaged file is kept beside itself as a copy, under a name of its own each time, and stays
// where it is for its writer to replace.
TEST(OtherFileSystems, DamagedFilesAreKeptAsCopies) {
  for (const Kind& kind : WITHOUT_LINKS) {
    SCOPED_TRACE(kind.name);
    tests::support::TempDir dir("other-fs");
    const FileSystemDouble mounted(dir.path(), kind.traits);
    REQUIRE_MOUNTED(mounted);
    const fs::path file = mounted.path() / "chunks.json";
    const std::string damaged = "{broken" + std::string(200'000, 'x');
    tests::support::write(file, damaged);

    // Kept twice, mostly within one second: the second copy then takes the name with "-2".
    const fs::path first = keep_damaged_file(file);
    const fs::path second = keep_damaged_file(file);
    EXPECT_NE(first, second);
    for (const fs::path& kept : {first, second}) {
      EXPECT_EQ(kept.parent_path(), mounted.path());
      EXPECT_EQ(kept.filename().string().rfind("chunks.json.corrupt-", 0), 0u) << kept;
      EXPECT_EQ(read_file_bytes(kept), damaged);
    }
    EXPECT_EQ(read_file_bytes(file), damaged);
    EXPECT_EQ(names_in(mounted.path()).size(), 3u);  // no temporary file left
    EXPECT_THROW(keep_damaged_file(mounted.path() / "absent.json"), IoError);
  }
}

}  // namespace
}  // namespace nurvex::common
