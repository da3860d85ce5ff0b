// The fast writer of protocol text gives nlohmann's own text, byte for byte, in both layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/json.hpp"
#include "mcp/wire_text.hpp"

namespace nurvex::mcp {
namespace {

using types::Json;

TEST(WireText, IsNlohmannsTextInBothLayouts) {
  std::string every_byte;
  // Bytes 1 through 0x7f cover every control character that must be escaped, plus DEL; byte 0 is
  // checked on its own inside another string.
  for (int byte = 1; byte < 0x80; ++byte) every_byte += static_cast<char>(byte);
  const Json values[] = {
      nullptr,
      true,
      Json::object(),
      Json::array(),
      "",
      every_byte,
      "caf\u00e9 \u4e2d \U0001F600 \x7f",
      std::string("not \xff UTF-8 \xe2\x82 cut \xc3", 16),
      std::string("nul \0 inside", 12),
      0,
      -17,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(),
      0.1,
      1e-05,
      1e16,
      -0.0,
      std::nan(""),
      std::numeric_limits<double>::infinity(),
      common::parse_json(R"({"b": [1, {"x": []}, {}, "q\"uote"], "a": {"c": null, "d": [[]]},
                             "k\u00e9y\n": "v\\"})"),
      Json::array({Json::array({1, 2}), Json::object(), "t", Json::binary({1, 2, 3})}),
  };
  for (const Json& value : values) {
    // Indent -1 is the compact layout; 0, 2 and 4 are the indented one, with 0 giving newlines but
    // no spaces.
    for (const int indent : {-1, 0, 2, 4}) {
      // The reference uses ensure_ascii false and the replace handler, so the invalid UTF-8 value
      // must come out with the same replacement characters nlohmann writes.
      EXPECT_EQ(wire_text(value, indent),
                value.dump(indent, ' ', false, Json::error_handler_t::replace))
          << value.dump(-1, ' ', true, Json::error_handler_t::replace) << " indent " << indent;
    }
  }
}

}  // namespace
}  // namespace nurvex::mcp
