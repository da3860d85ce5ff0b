#pragma once
// A small file system of its own (tmpfs, which only root may mount), unmounted when it goes:
// for tests that need a full disk or a read-only one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

namespace nurvex::tests::support {

class SmallFileSystem {
 public:
  SmallFileSystem(const std::filesystem::path& at, const std::string& size) : at_(at) {
    std::filesystem::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }

  // Fills it up with one file, but for about `room` bytes.
  void fill_but(off_t room) const {
    const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    off_t size = 0;
    for (ssize_t written = 0; (written = ::write(fd, block.data(), block.size())) > 0;) {
      size += written;
    }
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(::ftruncate(fd, std::max<off_t>(0, size - room)), 0);
    ::close(fd);
  }
  void empty() const { std::filesystem::remove(filler()); }

  // Mounts it again read-only: every write, root's too, then fails with EROFS.
  bool make_read_only() const {
    return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::filesystem::path filler() const { return at_ / "filler"; }

  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace nurvex::tests::support
