#pragma once
// Names mapped to values in the order the names came, as an insertion-ordered map keeps them (a
// new name goes to the end, setting a name keeps its place, removing one leaves the others in
// order), where removing a name costs a lookup: its place is left empty, and the places are
// closed up only once most of them are. (An ordered map that closes up at once moves, and hashes
// again, every name after the removed one, so that replaying a journal that adds and removes
// thousands of names took time that grew with the square of their number.)
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nurvex::common {

template <typename Value>
class InsertionOrderedMap {
 public:
  std::size_t size() const { return index_.size(); }
  bool empty() const { return index_.empty(); }

  const Value* find(std::string_view name) const {
    const auto found = index_.find(name);
    return found == index_.end() ? nullptr : &*places_[found->second].value;
  }

  // Sets the name's value: in its place when it is held, else at the end.
  void insert_or_assign(std::string_view name, Value value) {
    if (const auto found = index_.find(name); found != index_.end()) {
      places_[found->second].value = std::move(value);
      return;
    }
    index_.emplace(std::string(name), places_.size());
    places_.push_back(Place{std::string(name), std::move(value)});
  }

  // Removes the name; false when it was not held.
  bool erase(std::string_view name) {
    const auto found = index_.find(name);
    if (found == index_.end()) return false;
    places_[found->second].value.reset();
    index_.erase(found);
    if (places_.size() > 2 * index_.size() + 64) close_up();
    return true;
  }

  // The first value in order, or nullptr when there is none.
  const Value* front() const {
    for (const Place& place : places_) {
      if (place.value) return &*place.value;
    }
    return nullptr;
  }

  // Calls visit(name, value) for each name in order.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    for (const Place& place : places_) {
      if (place.value) visit(std::string_view(place.name), *place.value);
    }
  }

 private:
  struct Place {
    std::string name;
    std::optional<Value> value;  // empty once the name is removed
  };
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };

  void close_up() {
    std::vector<Place> kept;
    kept.reserve(index_.size());
    for (Place& place : places_) {
      if (!place.value) continue;
      index_.find(place.name)->second = kept.size();
      kept.push_back(std::move(place));
    }
    places_ = std::move(kept);
  }

  std::vector<Place> places_;
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
};

}  // namespace nurvex::common
