// A file of the project, or the folder above it, swapped for a symbolic link to a file outside
// at the moment the program opens it, as a process racing the program could do: a test double
// at the open (common::testing::set_before_open) makes the race certain at the first, second or
// third open of the file. Neither `nurvex index` nor index_file reads what the link names: no
// byte of the outside file, nor its hash, reaches any file of the store.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "coding/api/coding_api.hpp"
#include "common/no_follow.hpp"
#include "common/paths.hpp"
#include "common/python.hpp"
#include "host/cli.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::host {
namespace {

namespace fs = std::filesystem;
using tests::support::write;

constexpr const char* SECRET = "a line only the outside file holds";

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

enum class Swapped { File, Folder };

class SwappedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = fs::current_path(); }
  void TearDown() override {
    common::testing::set_before_open(nullptr);
    fs::current_path(previous_);
  }

  // A fresh project holding sub/f.py, with f.py outside it; the project becomes the working
  // folder. At the nth open of f.py, f.py (or sub) is swapped for a link to the one outside.
  void start(const std::string& name, int nth, Swapped swapped) {
    const fs::path base = dir_.path() / name;
    project_ = base / "project";
    outside_ = base / "outside";
    write(project_ / "sub" / "f.py", "def inside():\n    return 1\n");
    write(outside_ / "f.py", std::string("def outside():\n    return '") + SECRET + "'\n");
    fs::current_path(project_);
    auto opens = std::make_shared<std::atomic<int>>(0);
    common::testing::set_before_open([=, this](const fs::path& path) {
      if (path.filename() != "f.py" || ++*opens != nth) return;
      if (swapped == Swapped::File) {
        fs::rename(project_ / "sub" / "f.py", base / "moved.py");
        fs::create_symlink(outside_ / "f.py", project_ / "sub" / "f.py");
      } else {
        fs::rename(project_ / "sub", base / "moved");
        fs::create_directory_symlink(outside_, project_ / "sub");
      }
    });
  }

  fs::path root() const { return project_ / ".nurvex_coding"; }

  // "def inside" when the agent's store holds sub/f.py with the text it had before the swap, ""
  // when it holds no file.
  static std::string stored_text(coding::api::CodingAPI& api, const std::string& agent) {
    const std::string records =
        common::dump_json(api.store()._load_agent_data(agent, "file_contexts"));
    if (records == "[]") return "";
    return records.find("def inside") != std::string::npos ? "def inside" : records;
  }

  // No file of the coding root holds the outside file's text or its content hash.
  void expect_nothing_of_the_outside_file_stored() {
    const std::string hash = common::file_content_hash(outside_ / "f.py").hex;
    ASSERT_EQ(hash.size(), 64u);
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root())) {
      if (!entry.is_regular_file()) continue;
      ++files;
      const std::string bytes = bytes_of(entry.path());
      EXPECT_EQ(bytes.find(SECRET), std::string::npos) << entry.path();
      EXPECT_EQ(bytes.find(hash), std::string::npos) << entry.path();
    }
    EXPECT_GT(files, 0u);
  }

  tests::support::TempDir dir_;
  fs::path previous_;
  fs::path project_;
  fs::path outside_;
};

TEST_F(SwappedFilesTest, IndexFileNeverReadsWhatALinkSwappedInNames) {
  for (const Swapped swapped : {Swapped::File, Swapped::Folder}) {
    for (int nth = 1; nth <= 3; ++nth) {
      const std::string name =
          std::string(swapped == Swapped::File ? "file" : "folder") + "-" + std::to_string(nth);
      SCOPED_TRACE(name);
      start(name, nth, swapped);
      coding::api::CodingAPI api(root().string(), coding::api::SourceReads::WorkingFolderOnly);
      const common::Json result = api.index_file("agent", "sub/f.py");
      common::testing::set_before_open(nullptr);
      const bool refused = common::get_string(result, "status") == "error";
      EXPECT_EQ(stored_text(api, "agent"), refused ? "" : "def inside")
          << common::dump_json(result);
      expect_nothing_of_the_outside_file_stored();
    }
  }
}

TEST_F(SwappedFilesTest, IndexNeverReadsWhatALinkSwappedInNames) {
  for (const Swapped swapped : {Swapped::File, Swapped::Folder}) {
    for (int nth = 1; nth <= 3; ++nth) {
      const std::string name =
          std::string(swapped == Swapped::File ? "file" : "folder") + "-" + std::to_string(nth);
      SCOPED_TRACE(name);
      start(name, nth, swapped);
      CLI::App app;
      int exit_code = -1;
      add_index_command(app, exit_code);
      const char* argv[] = {"nurvex", "index"};
      app.parse(2, argv);
      common::testing::set_before_open(nullptr);
      ASSERT_TRUE(exit_code == FAILURE || exit_code == SUCCESS) << exit_code;
      coding::api::CodingAPI api(root().string());
      EXPECT_EQ(stored_text(api, "project"), exit_code == FAILURE ? "" : "def inside");
      expect_nothing_of_the_outside_file_stored();
    }
  }
}

}  // namespace
}  // namespace nurvex::host
