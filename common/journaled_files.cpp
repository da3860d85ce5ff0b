/*
 * Resolves a JournalPolicy's thresholds, with test-wide overrides (zero meaning none) replacing
 * the policy's values for every policy at once.
 */
#include "common/journaled_files.hpp"

#include <algorithm>
#include <atomic>

namespace nurvex::common {

namespace {

std::atomic<std::size_t> g_whole_below_override{0};
std::atomic<std::size_t> g_floor_override{0};

}  // namespace

void set_journal_whole_below_for_tests(std::size_t bytes, std::size_t floor) {
  g_whole_below_override.store(bytes);
  // A floor of 0 follows bytes: set_journal_whole_below_for_tests(1000) sets both to 1000, and (0)
  // restores both.
  g_floor_override.store(floor != 0 ? floor : bytes);
}

std::size_t journal_whole_below(const JournalPolicy& policy) {
  const std::size_t override_bytes = g_whole_below_override.load();
  return override_bytes != 0 ? override_bytes : policy.whole_below;
}

std::size_t journal_floor(const JournalPolicy& policy) {
  const std::size_t override_bytes = g_floor_override.load();
  // For LARGE_FILE_JOURNAL_POLICY this is max(256 KiB, 4 MiB) = 4 MiB.
  return override_bytes != 0 ? override_bytes : std::max(policy.whole_below, policy.min_bytes);
}

std::size_t journal_image_step(const JournalPolicy& policy) {
  // Half the floor, so that a journal held at its floor is imaged before it folds.
  const std::size_t override_bytes = g_floor_override.load();
  // An override floor of 1 halves to 0, so max raises the step to 1.
  return override_bytes != 0 ? std::max<std::size_t>(override_bytes / 2, 1) : policy.image_step;
}

}  // namespace nurvex::common
