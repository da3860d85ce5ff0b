#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "common/errors.hpp"
#include "common/file_identity.hpp"
#include "common/file_lock.hpp"
#include "common/files.hpp"
#include "common/journal.hpp"
#include "common/mapped_file.hpp"
#include "common/store_folders.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::common {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using tests::support::write;

// Every file below the folder with its bytes and modification time, links as links.
std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string seen;
    if (entry.is_symlink()) {
      seen = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      seen.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      seen += " @" + std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count());
    }
    found[entry.path().lexically_relative(folder).string()] = seen;
  }
  return found;
}

class StoreFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write(outside() / "file.json", R"({"secret": "the user's own"})");
    write(outside() / "folder" / "file.json", R"({"secret": "the user's own"})");
    fs::create_directories(store());
    add_store_folder(store());
  }

  fs::path outside() const { return dir_.path() / "outside"; }
  fs::path store() const { return dir_.path() / "store"; }

  tests::support::TempDir dir_;
};

// Below a store folder, a file or a folder on the way that is a link is refused by every reader
// and writer, naming it, and what it leads to is neither read nor changed.
TEST_F(StoreFoldersTest, EveryReaderAndWriterRefusesALinkInsideAStore) {
  using Operation = std::function<void(const fs::path& file, const fs::path& folder)>;
  const std::map<std::string, Operation> operations = {
      {"read", [](const fs::path& file, const fs::path&) { read_regular_file(file); }},
      {"identity", [](const fs::path& file, const fs::path&) { file_identity(file); }},
      {"map", [](const fs::path& file, const fs::path&) { MappedFile::open(file); }},
      {"exists", [](const fs::path& file, const fs::path&) { path_exists(file.string()); }},
      {"write", [](const fs::path& file, const fs::path&) { write_file_atomic(file, "{}"); }},
      {"create", [](const fs::path& file, const fs::path&) { create_file_if_absent(file, "{}"); }},
      {"keep damaged", [](const fs::path& file, const fs::path&) { keep_damaged_file(file); }},
      {"lock", [](const fs::path& file, const fs::path&) { FileLock lock(file); }},
      {"journal",
       [](const fs::path& file, const fs::path&) { append_journal(file, FileIdentity{}, "x"); }},
      {"make folder", [](const fs::path&, const fs::path& folder) { make_folder(folder); }},
      {"list folder", [](const fs::path&, const fs::path& folder) { list_folder(folder); }},
      {"sweep temporaries",
       [](const fs::path&, const fs::path& folder) { remove_dead_writers_temporaries(folder); }},
      {"remove folder",
       [](const fs::path&, const fs::path& folder) { remove_folder_tree(folder); }},
  };
  struct Placement {
    std::string name;
    fs::path link;  // made a link to the same name outside
  };
  const Placement placements[] = {{"the file", store() / "file.json"},
                                  {"a folder on the way", store() / "folder"}};
  for (const Placement& placement : placements) {
    fs::create_symlink(outside() / placement.link.filename(), placement.link);
    const fs::path file =
        placement.link.filename() == "folder" ? placement.link / "file.json" : placement.link;
    const auto before = contents(outside());
    for (const auto& [name, operation] : operations) {
      SCOPED_TRACE(placement.name + ": " + name);
      try {
        operation(file, placement.link);
        ADD_FAILURE() << "not refused";
      } catch (const IoError& error) {
        EXPECT_THAT(error.what(),
                    AllOf(HasSubstr(placement.link.string()), HasSubstr("is a symbolic link")));
      }
      EXPECT_EQ(contents(outside()), before);
    }
    // Removing the link itself touches nothing it leads to.
    if (file == placement.link) {
      EXPECT_TRUE(remove_file(file));
    }
    fs::remove(placement.link);
    EXPECT_EQ(contents(store()), (std::map<std::string, std::string>{}));
  }
}

// What the rule lets through: the store folder itself may be a link (its user named it), a
// store folder named inside another is still inside it, and elsewhere links are followed.
TEST_F(StoreFoldersTest, TheStoreFolderItselfMayBeALinkAndPathsElsewhereFollowLinks) {
  const fs::path linked = dir_.path() / "linked-store";
  fs::create_directories(dir_.path() / "real-store");
  fs::create_directory_symlink(dir_.path() / "real-store", linked);
  add_store_folder(linked);
  EXPECT_EQ(make_folder(linked / "agents" / "a", true), 0);
  write_file_atomic(linked / "agents" / "a" / "file.json", "[]");
  EXPECT_TRUE(create_file_if_absent(linked / "config.json", "{}"));
  { const FileLock lock(linked / ".write.lock"); }
  EXPECT_EQ(read_regular_file(dir_.path() / "real-store" / "agents" / "a" / "file.json").bytes,
            "[]");
  ASSERT_EQ(list_folder(linked / "agents").size(), 1u);
  EXPECT_EQ(list_folder(linked / "agents")[0].kind, FolderEntry::Kind::Folder);
  remove_folder_tree(linked / "agents");
  EXPECT_FALSE(fs::exists(dir_.path() / "real-store" / "agents"));

  fs::create_directory_symlink(outside(), store() / "inner");
  add_store_folder(store() / "inner");
  EXPECT_THROW(read_regular_file(store() / "inner" / "file.json"), IoError);

  fs::create_directory_symlink(outside(), dir_.path() / "elsewhere");
  EXPECT_TRUE(read_regular_file(dir_.path() / "elsewhere" / "file.json").bytes);
  write_file_atomic(dir_.path() / "elsewhere" / "made.json", "{}");
  EXPECT_TRUE(fs::exists(outside() / "made.json"));
}

// A folder of the store used before is looked at again at every use: one made anew in its place
// is the one written to, and one swapped for a link (or a folder above it swapped) is refused.
TEST_F(StoreFoldersTest, AFolderUsedBeforeIsLookedAtAgainAtEveryUse) {
  const fs::path agent = store() / "agents" / "a";
  fs::create_directories(agent);
  write_file_atomic(agent / "file.json", "[]");
  EXPECT_EQ(read_regular_file(agent / "file.json").bytes, "[]");

  fs::remove_all(agent);
  fs::create_directories(agent);
  write_file_atomic(agent / "file.json", "{}");
  EXPECT_EQ(contents(agent).at("file.json").substr(0, 2), "{}");

  write(outside() / "agents" / "a" / "file.json", R"({"secret": "the user's own"})");
  const fs::path swapped[] = {agent, store() / "agents"};
  for (const fs::path& link : swapped) {
    SCOPED_TRACE(link);
    EXPECT_EQ(read_regular_file(agent / "file.json").bytes, "{}");
    fs::rename(link, dir_.path() / "kept");
    fs::create_directory_symlink(outside() / link.lexically_relative(store()), link);
    const auto before = contents(outside());
    EXPECT_THROW(read_regular_file(agent / "file.json"), IoError);
    EXPECT_THROW(write_file_atomic(agent / "file.json", "[]"), IoError);
    EXPECT_EQ(contents(outside()), before);
    fs::remove(link);
    fs::rename(dir_.path() / "kept", link);
  }
}

}  // namespace
}  // namespace nurvex::common
