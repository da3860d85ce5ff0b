#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "common/file_descriptor.hpp"
#include "common/no_follow.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::common {
namespace {

namespace fs = std::filesystem;
using tests::support::write;

class NoFollowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write(dir_.path() / "tree" / "sub" / "file", "inside");
    write(dir_.path() / "outside" / "file", "outside");
    fs::create_symlink(dir_.path() / "outside" / "file", dir_.path() / "tree" / "sub" / "link");
    fs::create_directory_symlink(dir_.path() / "outside", dir_.path() / "tree" / "out");
    fs::create_directory_symlink("sub", dir_.path() / "tree" / "inner");
    ASSERT_EQ(::mkfifo((dir_.path() / "tree" / "fifo").c_str(), 0600), 0);
    tree_ = FileDescriptor(::open((dir_.path() / "tree").c_str(), O_PATH | O_DIRECTORY));
    ASSERT_GE(tree_.get(), 0);
  }

  tests::support::TempDir dir_;
  FileDescriptor tree_;
};

std::string text_of(int fd) {
  std::string text(64, '\0');
  const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
  text.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

// Both ways of opening (openat2, and one part at a time where the kernel has none) open a file
// reached without a link, and refuse a link anywhere on the way, even one that stays inside,
// and a way out of the folder.
TEST_F(NoFollowTest, OpensOnlyWhatNoLinkLeadsTo) {
  using Open = std::function<int(int, const fs::path&, int)>;
  const Open ways[] = {[](int folder, const fs::path& path, int flags) {
                         return open_without_links(folder, path, flags);
                       },
                       [](int folder, const fs::path& path, int flags) {
                         return detail::open_part_by_part(folder, path, flags);
                       }};
  struct Case {
    fs::path path;
    int error;  // 0: opens and reads "inside"
  };
  const Case cases[] = {
      {"sub/file", 0},
      {"./sub//file", 0},
      {"sub/../sub/file", 0},
      {"sub/link", ELOOP},
      {"out/file", ELOOP},
      {"inner/file", ELOOP},
      {"../outside/file", EXDEV},
      {"sub/missing", ENOENT},
      {"sub/file/x", ENOTDIR},
  };
  for (const Open& open : ways) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      errno = 0;
      const int fd = open(tree_.get(), c.path, O_RDONLY);
      if (c.error == 0) {
        ASSERT_GE(fd, 0) << std::strerror(errno);
        EXPECT_EQ(text_of(fd), "inside");
      } else {
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
      }
    }
    // An absolute path is taken from the root, with no link on the way either.
    const int fd = open(AT_FDCWD, dir_.path() / "tree" / "sub" / "file", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(text_of(fd), "inside");
    EXPECT_EQ(open(AT_FDCWD, dir_.path() / "tree" / "out" / "file", O_RDONLY), -1);
    EXPECT_EQ(errno, ELOOP);
    // A folder, asked for as one.
    const int folder = open(tree_.get(), "sub", O_RDONLY | O_DIRECTORY);
    EXPECT_GE(folder, 0);
    ::close(folder);
    EXPECT_EQ(open(tree_.get(), "out", O_PATH | O_DIRECTORY), -1);
    EXPECT_EQ(errno, ELOOP);
  }
}

// A regular file is opened; a link is refused, and what is no regular file is never opened (a
// FIFO would block), nor a file that is not the one looked at.
TEST_F(NoFollowTest, ARegularFileIsOpenedOnlyWhenItIsTheOneLookedAt) {
  OpenedFile file = open_regular_without_links(tree_.get(), "sub/file");
  ASSERT_TRUE(file.is_open());
  EXPECT_EQ(file.info.st_size, 6);

  const struct {
    fs::path path;
    ReadFailure failure;
    int error;
  } failures[] = {{"sub/link", ReadFailure::Unreadable, ELOOP},
                  {"out/file", ReadFailure::Unreadable, ELOOP},
                  {"fifo", ReadFailure::Unreadable, 0},
                  {"sub", ReadFailure::Unreadable, 0},
                  {"sub/missing", ReadFailure::Missing, ENOENT}};
  for (const auto& c : failures) {
    SCOPED_TRACE(c.path);
    const OpenedFile refused = open_regular_without_links(tree_.get(), c.path);
    EXPECT_FALSE(refused.is_open());
    EXPECT_EQ(refused.failure, c.failure);
    EXPECT_EQ(refused.error, c.error);
  }

  // Swapped between the look and the open: for a link, for a folder above it that is a link,
  // and for another regular file.
  const fs::path tree = dir_.path() / "tree";
  const std::function<void()> swaps[] = {
      [&] {
        fs::rename(tree / "sub" / "file", tree / "kept");
        fs::create_symlink(dir_.path() / "outside" / "file", tree / "sub" / "file");
      },
      [&] {
        fs::rename(tree / "sub", tree / "kept");
        fs::create_directory_symlink(dir_.path() / "outside", tree / "sub");
      },
      [&] {
        fs::rename(tree / "sub" / "file", tree / "kept");
        write(tree / "sub" / "file", "another");
      }};
  for (const auto& swap : swaps) {
    testing::set_before_open([&](const fs::path&) { swap(); });
    const OpenedFile swapped = open_regular_without_links(tree_.get(), "sub/file");
    testing::set_before_open(nullptr);
    EXPECT_FALSE(swapped.is_open());
    fs::remove(fs::is_symlink(tree / "sub") ? tree / "sub" : tree / "sub" / "file");
    fs::rename(tree / "kept", fs::exists(tree / "sub") ? tree / "sub" / "file" : tree / "sub");
    ASSERT_TRUE(open_regular_without_links(tree_.get(), "sub/file").is_open());
  }
}

}  // namespace
}  // namespace nurvex::common
