#pragma once
// A context manager over a recording memory store on a fresh data root, with a clock the test
// sets.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/time.hpp"
#include "conversation/context/context_manager.hpp"
#include "tests/support/recording_memory_store.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::conversation::context::testing {

using common::Json;
using Strings = std::vector<std::string>;

// The keys of a dictionary, in order.
inline Strings keys_of(const Json& dict) {
  Strings names;
  for (auto it = dict.begin(); it != dict.end(); ++it) names.push_back(it.key());
  return names;
}

class ContextManagerTest : public ::testing::Test {
 protected:
  ContextManagerTest() {
    auto store = std::make_unique<tests::support::RecordingMemoryStore>(temp_dir_.path() / "data");
    store_ = store.get();
    manager_ = std::make_unique<ContextManager>(std::move(store), [this] { return now_; });
  }

  // Sets the clock to a local wall-clock time.
  void set_time(const char* local_iso) { now_ = *common::parse_iso(local_iso); }

  tests::support::TempDir temp_dir_{"olvette"};
  common::TimePoint now_ = *common::parse_iso("2025-01-31T09:15:07");
  tests::support::RecordingMemoryStore* store_ = nullptr;
  std::unique_ptr<ContextManager> manager_;
};

}  // namespace nurvex::conversation::context::testing
