#pragma once
// The comparison of two commits' entries by their file path.
#include <string>
#include <vector>

#include "common/json.hpp"

namespace nurvex::object_store::detail {

using common::Json;

// One entry of a commit: the key it is compared under and its object id.
struct KeyedEntry {
  std::string key;
  std::string id;
};

// {"added", "removed", "changed", "unchanged"}: lists of keys. Entries sharing a key form one
// group; a group changed when its list of object ids differs. "removed" follows the order of
// `before`, the other three that of `after`; each key appears once.
Json diff_entries(const std::vector<KeyedEntry>& before, const std::vector<KeyedEntry>& after);

}  // namespace nurvex::object_store::detail
