/*
 * Compares two lists of keyed entries. Each list is grouped by key, keeping each key's ids in list
 * order and its keys in first-seen order. The keys are then sorted into the added, removed,
 * changed and unchanged JSON arrays. Grouping before comparing means a key repeated in one list is
 * still reported only once.
 */
#include "nurvex/object_store/snapshot_diff.hpp"

#include <unordered_map>

namespace nurvex::object_store::detail {

namespace {

// key -> its entries' ids, and the keys in order of first appearance.
struct Groups {
  std::unordered_map<std::string, std::vector<std::string>> ids;
  std::vector<std::string> order;
};

Groups group(const std::vector<KeyedEntry>& entries) {
  Groups groups;
  for (const KeyedEntry& entry : entries) {
    // try_emplace leaves an existing group untouched, so a repeated key only appends its id, and
    // only its first sighting records the key in `order`.
    auto [it, inserted] = groups.ids.try_emplace(entry.key);
    if (inserted) groups.order.push_back(entry.key);
    it->second.push_back(entry.id);
  }
  return groups;
}

}  // namespace

Json diff_entries(const std::vector<KeyedEntry>& before, const std::vector<KeyedEntry>& after) {
  const Groups old_groups = group(before);
  const Groups new_groups = group(after);
  Json added = Json::array();
  Json removed = Json::array();
  Json changed = Json::array();
  Json unchanged = Json::array();
  for (const std::string& key : old_groups.order) {
    if (!new_groups.ids.contains(key)) removed.push_back(key);
  }
  for (const std::string& key : new_groups.order) {
    const auto old_group = old_groups.ids.find(key);
    if (old_group == old_groups.ids.end()) {
      added.push_back(key);
    } else if (old_group->second != new_groups.ids.at(key)) {
      // The vectors compare by content, count and order, so ids [a, b] before and [b, a] after put
      // the key in "changed".
      changed.push_back(key);
    } else {
      unchanged.push_back(key);
    }
  }
  Json result = Json::object();
  result["added"] = std::move(added);
  result["removed"] = std::move(removed);
  result["changed"] = std::move(changed);
  result["unchanged"] = std::move(unchanged);
  return result;
}

}  // namespace nurvex::object_store::detail
