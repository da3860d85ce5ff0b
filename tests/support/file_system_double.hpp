#pragma once
// The FUSE pass-through of file_system_double.cpp, mounted for one test and unmounted when it
// goes: a folder that behaves as exFAT, FAT or a file server would (no hard links, no rename
// flags, names that fold case, a clock of its own). Mounting takes root and /dev/fuse: a test
// skips without them on a developer's machine, and fails in CI (CI set), where it must run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.hpp"

namespace nurvex::tests::support {

struct FileSystemTraits {
  bool no_links = false;         // link() fails with EPERM
  bool no_rename_flags = false;  // renameat2 with RENAME_NOREPLACE fails with EINVAL
  bool fold_case = false;        // "cmd.py" and "Cmd.py" name one file
  bool own_clock = false;        // changes stamped by set_clock's time, in whole seconds, with
                                 // the change time equal to the modification time
};

class FileSystemDouble {
 public:
  // Mounts the double at `folder`/mount over `folder`/backing (a path without blanks, which the
  // list of mounts would show escaped).
  FileSystemDouble(const std::filesystem::path& folder, const FileSystemTraits& traits)
      : mount_point_(folder / "mount"), clock_file_(folder / "clock") {
    const std::filesystem::path backing = folder / "backing";
    std::filesystem::create_directories(backing);
    std::filesystem::create_directories(mount_point_);
    ProgramRun run;
    if (traits.no_links) run.args.push_back("--no-links");
    if (traits.no_rename_flags) run.args.push_back("--no-rename-flags");
    if (traits.fold_case) run.args.push_back("--fold-case");
    if (traits.own_clock) {
      set_clock(std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count());
      run.args.insert(run.args.end(), {"--clock", clock_file_.string()});
    }
    run.args.insert(run.args.end(), {backing.string(), mount_point_.string()});
    program_ = start_program(FILE_SYSTEM_DOUBLE, run);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(mounted_ = listed_as_mounted()) && std::chrono::steady_clock::now() < deadline) {
      siginfo_t info{};
      // Peeks without reaping: the double that gave up has said why on its standard error.
      if (::waitid(P_PID, program_.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == program_.pid) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!mounted_) why_not_ = "cannot mount a FUSE file system here: " + program_.err_so_far();
  }

  ~FileSystemDouble() {
    if (!mounted_ || ::umount2(mount_point_.c_str(), 0) != 0) {
      ::umount2(mount_point_.c_str(), MNT_DETACH);
      ::kill(program_.pid, SIGTERM);
    }
    finish_program(program_);
  }
  FileSystemDouble(const FileSystemDouble&) = delete;
  FileSystemDouble& operator=(const FileSystemDouble&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return mount_point_; }

  // Sets the file system's clock (own_clock): what it stamps on each change from now on.
  void set_clock(std::int64_t seconds_since_epoch) const {
    const std::filesystem::path next = clock_file_.string() + ".next";
    std::ofstream(next) << seconds_since_epoch << "\n";
    std::filesystem::rename(next, clock_file_);
  }

 private:
  bool listed_as_mounted() const {
    std::ifstream mounts("/proc/self/mounts");
    for (std::string device, at, rest; mounts >> device >> at && std::getline(mounts, rest);) {
      if (device == "file_system_double" && at == mount_point_.string()) return true;
    }
    return false;
  }

  std::filesystem::path mount_point_;
  std::filesystem::path clock_file_;
  StartedProgram program_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace nurvex::tests::support

// Ends the test when the double could not be mounted: skipped, but failed in CI.
#define REQUIRE_MOUNTED(file_system)                                       \
  do {                                                                     \
    if (!(file_system).mounted()) {                                        \
      if (std::getenv("CI") != nullptr) FAIL() << (file_system).why_not(); \
      GTEST_SKIP() << (file_system).why_not();                             \
    }                                                                      \
  } while (false)
