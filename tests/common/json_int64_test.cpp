/*
 * Checks json_int64, which gives a signed 64-bit integer only for JSON integers inside the int64
 * range. Floats, booleans, strings, null and larger unsigned values give none.
 */
#include "common/json_int64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace nurvex::common {
namespace {

TEST(JsonInt64, IntegersThatFit) {
  constexpr auto LARGEST = std::numeric_limits<std::int64_t>::max();
  constexpr auto SMALLEST = std::numeric_limits<std::int64_t>::min();
  // Unsigned values up to LARGEST fit. LARGEST + 1 and the uint64 maximum read from text lie past
  // the range, so they give none even though they are integers.
  const struct {
    Json value;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {Json(0), 0},
      {Json(-5), -5},
      {parse_json("7"), 7},  // read as unsigned
      {Json(SMALLEST), SMALLEST},
      {Json(static_cast<std::uint64_t>(LARGEST)), LARGEST},
      {Json(static_cast<std::uint64_t>(LARGEST) + 1), std::nullopt},
      {parse_json("18446744073709551615"), std::nullopt},
      {Json(2.0), std::nullopt},
      {Json(true), std::nullopt},
      {Json("3"), std::nullopt},
      {Json(nullptr), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_int64(c.value), c.expected) << c.value.dump();
}

}  // namespace
}  // namespace nurvex::common
