#pragma once
// The items of a large JSON array or object found in its text without parsing their values: the
// byte range of each value (and each member's key), so that a reader can parse items one by
// one, on several threads, or only those it needs, and a writer can copy the text of items
// that did not change.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace nurvex::common {

struct JsonItem {
  std::string key;          // a member's key, decoded (empty for array elements)
  std::size_t begin = 0;    // where the item's text begins (its key for a member)
  std::size_t value = 0;    // where its value begins
  std::size_t end = 0;      // just after its value
};

struct JsonItems {
  bool object = false;
  std::vector<JsonItem> items;
  // Whether everything outside the values is exactly what dump_json writes in `style` around
  // items: then the text is the open mark, the items' texts joined by the separator, and the
  // close mark (see item_layout).
  bool canonical = false;
};

// The text around the items of a container as dump_json writes it in the style.
struct ItemLayout {
  std::string_view open;
  std::string_view separator;
  std::string_view close;
  std::string_view empty;
};
ItemLayout item_layout(bool object, JsonStyle style);

// Splits the text of a top-level JSON array or object into its items; canonical is judged
// against `style`. nullopt when the text is not an array or object of well-formed items (the
// caller parses it whole to learn what it is); the values themselves are not checked.
std::optional<JsonItems> split_json_items(std::string_view text, JsonStyle style);

}  // namespace nurvex::common
