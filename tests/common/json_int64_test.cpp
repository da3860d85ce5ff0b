#include "common/json_int64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace nurvex::common {
namespace {

TEST(JsonInt64, IntegersThatFit) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    Json value;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {Json(0), 0},
      {Json(-5), -5},
      {parse_json("7"), 7},  // read as unsigned
      {Json(kMin), kMin},
      {Json(static_cast<std::uint64_t>(kMax)), kMax},
      {Json(static_cast<std::uint64_t>(kMax) + 1), std::nullopt},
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
