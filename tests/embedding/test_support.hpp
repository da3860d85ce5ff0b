#pragma once
// Small fixtures shared by the embedding tests.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "embedding/embedding_log.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::embedding::testing {

// Clears every variable the client reads (and any proxy, so requests stay on 127.0.0.1);
// restores them all at the end of the test.
class CleanEnvironment {
 public:
  CleanEnvironment() {
    for (const char* name : NAMES) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  ~CleanEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }
  CleanEnvironment(const CleanEnvironment&) = delete;
  CleanEnvironment& operator=(const CleanEnvironment&) = delete;

  void set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

 private:
  static constexpr const char* NAMES[] = {
      "REMOTE_EMBEDDING_URL", "EMBEDDING_API_URL", "VELMORANT_API_URL", "EMBEDDING_API_KEY",
      "VELMORANT_API_KEY",    "HF_TOKEN",          "REMOTE_EMBEDDING_DIMENSION",
      "http_proxy",           "https_proxy",       "HTTP_PROXY",        "HTTPS_PROXY",
      "all_proxy",            "ALL_PROXY"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

using TempDir = tests::support::TempDir;

// The lines the embedding module wrote while the capture was alive, without the line naming the
// vector form: that one comes once per process, with its first vector, so whether a test sees it
// depends on the tests run before it in the same process (its own test runs a process of its own).
inline std::vector<std::string> embedding_lines(const common::LogCapture& capture) {
  std::vector<std::string> lines;
  for (const auto& entry : capture.entries()) {
    if ((entry.logger == LOGGER_NAME || entry.logger == PROGRESS_LOGGER_NAME) &&
        !entry.message.starts_with("[Embedding] Array maths")) {
      lines.push_back(entry.message);
    }
  }
  return lines;
}

}  // namespace nurvex::embedding::testing
