// The symbol index shared by every agent of the root: symbol -> normalised paths.
#include <algorithm>
#include <string>

#include "coding/store/coding_context_store.hpp"
#include "coding/store/store_files.hpp"
#include "common/paths.hpp"

namespace nurvex::coding::store {

namespace {

// {symbol: [path, ...]} or nothing when the value has any other shape.
std::optional<GlobalIndex> index_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  GlobalIndex index;
  index.reserve(value.size());
  for (const auto& [symbol, paths] : value.items()) {
    if (!paths.is_array()) return std::nullopt;
    std::vector<std::string> list;
    list.reserve(paths.size());
    for (const Json& path : paths) {
      if (!path.is_string()) return std::nullopt;
      list.push_back(path.get<std::string>());
    }
    index.insert_or_assign(symbol, std::move(list));
  }
  return index;
}

Json index_to_json(const GlobalIndex& index) {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(index.size());
  // Keys are unique already: append without the linear key search of operator[].
  for (const auto& [symbol, paths] : index) members.emplace_back(symbol, Json(paths));
  return out;
}

}  // namespace

GlobalIndex CodingContextStore::_load_global_index() {
  std::lock_guard guard(lock_);
  const detail::StoreFileRead read = detail::read_store_file(global_index_path_);
  if (read.kind != detail::StoreFileRead::Kind::Value) return {};
  // Valid JSON of the wrong shape reads as empty like invalid JSON, rather than disabling
  // every later update; the first save replaces it.
  return index_from_json(read.value).value_or(GlobalIndex{});
}

void CodingContextStore::_save_global_index() {
  std::lock_guard guard(lock_);
  detail::write_store_file(global_index_path_, index_to_json(global_index_));
}

void CodingContextStore::_update_global_index(std::string_view file_path,
                                              const std::vector<std::string>& symbols) {
  std::lock_guard guard(lock_);
  const std::string key = common::normalize_path(file_path);
  _remove_from_global_index(key, false);
  for (const std::string& symbol : symbols) {
    auto& paths = global_index_[symbol];
    if (std::find(paths.begin(), paths.end(), key) == paths.end()) paths.push_back(key);
  }
  _save_global_index();
}

void CodingContextStore::_remove_from_global_index(std::string_view file_path, bool save) {
  std::lock_guard guard(lock_);
  const std::string key = common::normalize_path(file_path);
  std::vector<bool> emptied(global_index_.size(), false);
  bool any_emptied = false;
  std::size_t position = 0;
  for (auto it = global_index_.begin(); it != global_index_.end(); ++it, ++position) {
    auto& paths = it.value();
    const auto found = std::find(paths.begin(), paths.end(), key);
    if (found == paths.end()) continue;
    paths.erase(found);
    if (paths.empty()) emptied[position] = any_emptied = true;
  }
  if (any_emptied) {
    // One pass that keeps the order, instead of an ordered erase per emptied symbol.
    GlobalIndex kept;
    kept.reserve(global_index_.size());
    position = 0;
    for (auto it = global_index_.begin(); it != global_index_.end(); ++it, ++position) {
      if (!emptied[position]) kept.insert(std::make_pair(it.key(), std::move(it.value())));
    }
    global_index_ = std::move(kept);
  }
  if (save) _save_global_index();
}

GlobalIndex CodingContextStore::global_index() const {
  std::lock_guard guard(lock_);
  return global_index_;
}

void CodingContextStore::clear_global_index() {
  std::lock_guard guard(lock_);
  global_index_.clear();
  _save_global_index();
}

}  // namespace nurvex::coding::store
