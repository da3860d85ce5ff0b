#pragma once
// A folder view over a recording memory store on a fresh data root, with a fixed clock.
#include <gtest/gtest.h>

#include <string>

#include "common/json.hpp"
#include "common/time.hpp"
#include "conversation/vfs/local_file_system.hpp"
#include "tests/support/recording_memory_store.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::conversation::vfs::testing {

using common::Json;

// The fixed clock's time as nodes show it.
inline constexpr const char* NOW = "2025-01-31T09:15:00";

class ConversationVfsTest : public ::testing::Test {
 protected:
  // Stores memories with the given ids and times (the import keeps both), then forgets the
  // calls that made them.
  void import_memories(const std::string& agent_id, const Json& memories) {
    const Json result =
        store_.memory_store::LocalMemoryStore::import_memories(agent_id, {{"memories", memories}},
                                                               "merge");
    ASSERT_EQ(result["status"], "OK") << result.dump();
    store_.calls.clear();
  }

  tests::support::TempDir temp_dir_{"brannock"};
  tests::support::RecordingMemoryStore store_{temp_dir_.path() / "data"};
  common::TimePoint now_ = *common::parse_iso(NOW);
  LocalFileSystem fs_{store_, [this] { return now_; }};
};

}  // namespace nurvex::conversation::vfs::testing
