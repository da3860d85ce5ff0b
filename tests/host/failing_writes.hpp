#pragma once
// Runs of the program with failing_writes.cpp loaded (a full or broken disk under one folder):
// which calls to fail, and how a test tries many of them.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.hpp"

namespace nurvex::host::testing {

struct WriteFailure {
  long at = 0;                   // the counted call that fails (from 1); 0: none
  std::string error = "ENOSPC";  // ENOSPC, EIO or EDQUOT
  bool stays = false;            // every later call fails too: the disk stays full
  bool kill = false;             // the process is killed at that call instead

  // The cause as the system words it ("No space left on device").
  std::string cause() const {
    const int number = error == "EIO" ? EIO : error == "EDQUOT" ? EDQUOT : ENOSPC;
    return std::strerror(number);
  }
  std::string label() const {
    if (kill) return "killed at call " + std::to_string(at);
    return error + " at call " + std::to_string(at) + (stays ? " and after" : "");
  }
};

// Loads the failing calls into the run: calls on files under `folder` are counted, the failure
// is made, and the number of counted calls is written to `count_file` when given.
inline void inject(tests::support::ProgramRun& run, const std::filesystem::path& folder,
                   const WriteFailure& failure, const std::filesystem::path& count_file = {}) {
  run.env["LD_PRELOAD"] = FAILING_WRITES_LIBRARY;
  run.env["NURVEX_FAIL_UNDER"] = std::filesystem::weakly_canonical(folder).string();
  run.env["NURVEX_FAIL_AT"] = std::to_string(failure.at);
  run.env["NURVEX_FAIL_ERRNO"] = failure.error;
  run.env["NURVEX_FAIL_STAYS"] = failure.stays ? "1" : "0";
  run.env["NURVEX_FAIL_KILL"] = failure.kill ? "1" : "0";
  if (!count_file.empty()) run.env["NURVEX_FAIL_COUNT"] = count_file.string();
  // A sanitizer build wants its runtime first; the shim comes before it.
  run.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
}

// The failures to try among `count` counted calls: at every call up to `most` of them, else at
// `most` calls spread evenly from the first to the last. The kinds of failure take turns, so
// that each kind meets calls of every part of the operation without trying every pair.
inline std::vector<WriteFailure> failures_among(long count, long most) {
  static const WriteFailure kinds[] = {
      {0, "ENOSPC", true}, {0, "EIO", false}, {0, "EDQUOT", true}, {0, "ENOSPC", false}};
  std::vector<WriteFailure> failures;
  const long tried = std::min(count, most);
  for (long i = 0; i < tried; ++i) {
    WriteFailure failure = kinds[i % 4];
    failure.at = tried == count ? i + 1 : 1 + i * (count - 1) / std::max(1L, tried - 1);
    failures.push_back(failure);
  }
  return failures;
}

}  // namespace nurvex::host::testing
