// The symbol index shared by every agent of the root: symbol -> normalised paths.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "coding/store/coding_context_store.hpp"
#include "coding/store/held_formats.hpp"
#include "coding/store/store_files.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"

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

using IndexChange = common::HeldFiles<GlobalIndex>::Change;

// Removes the paths from every symbol and drops the symbols left without one.
void remove_paths(GlobalIndex& index, const std::vector<std::string>& keys) {
  std::vector<bool> emptied(index.size(), false);
  bool any_emptied = false;
  std::size_t position = 0;
  for (auto it = index.begin(); it != index.end(); ++it, ++position) {
    auto& paths = it.value();
    bool removed = false;
    for (const std::string& key : keys) {
      const auto found = std::find(paths.begin(), paths.end(), key);
      if (found == paths.end()) continue;
      paths.erase(found);
      removed = true;
    }
    if (removed && paths.empty()) emptied[position] = any_emptied = true;
  }
  if (!any_emptied) return;
  // One pass that keeps the order, instead of an ordered erase per emptied symbol.
  GlobalIndex kept;
  kept.reserve(index.size());
  position = 0;
  for (auto it = index.begin(); it != index.end(); ++it, ++position) {
    if (!emptied[position]) kept.insert(std::make_pair(it.key(), std::move(it.value())));
  }
  index = std::move(kept);
}

}  // namespace

namespace detail {

common::HeldFiles<GlobalIndex>::Parsed parse_index_file(const std::filesystem::path& path,
                                                        const common::ReadResult& read) {
  const StoreFileRead file = interpret_store_file(path, read);
  std::optional<GlobalIndex> index;
  if (file.kind == StoreFileRead::Kind::Value) index = index_from_json(file.value);
  // Not JSON, or JSON of the wrong shape, reads as empty rather than disabling every later
  // update; the first save replaces it, after keeping it aside.
  if (!index) return {std::make_shared<GlobalIndex>(), false, read.bytes && common::json_text_holds_data(*read.bytes)};
  return {std::make_shared<GlobalIndex>(std::move(*index)), true, false};
}

std::string index_file_text(const GlobalIndex& index) {
  return store_file_text(index_to_json(index));
}

}  // namespace detail

GlobalIndex CodingContextStore::_load_global_index() {
  common::MutexLock guard(lock_);
  return *load_index_locked();
}

CodingContextStore::IndexSnapshot CodingContextStore::load_index_locked() const {
  return index_files_.load(global_index_path_);
}

bool CodingContextStore::modify_index_locked(Changer<GlobalIndex> change, bool write) {
  return index_files_.modify(global_index_path_, std::move(change), write);
}

void CodingContextStore::_save_global_index() {
  common::MutexLock guard(lock_);
  const auto write = write_lock_locked();
  // "Always, also when nothing changed": the index is written as it is.
  modify_index_locked([](GlobalIndex&) { return IndexChange::Exact; });
  flush_if_due_locked();
}

void CodingContextStore::_update_global_index(std::string_view file_path,
                                              const std::vector<std::string>& symbols) {
  const std::string key = common::normalize_path(file_path);
  common::MutexLock guard(lock_);
  const auto write = write_lock_locked();
  update_global_index_locked(key, symbols);
  flush_if_due_locked();
}

void CodingContextStore::update_global_index_locked(const std::string& key,
                                                    std::vector<std::string> symbols) {
  bool exact = common::is_valid_utf8(key);
  for (const std::string& symbol : symbols) exact = exact && common::is_valid_utf8(symbol);
  modify_index_locked([key, symbols = std::move(symbols), exact](GlobalIndex& index) {
    remove_paths(index, {key});
    for (const std::string& symbol : symbols) {
      auto& paths = index[symbol];
      if (std::find(paths.begin(), paths.end(), key) == paths.end()) paths.push_back(key);
    }
    return exact ? IndexChange::Exact : IndexChange::Inexact;
  });
}

void CodingContextStore::_remove_from_global_index(std::string_view file_path, bool save) {
  const std::string key = common::normalize_path(file_path);
  common::MutexLock guard(lock_);
  const auto write = write_lock_locked();
  remove_from_global_index_locked({key}, save);
  flush_if_due_locked();
}

void CodingContextStore::remove_from_global_index_locked(std::vector<std::string> keys,
                                                         bool save) {
  // Saved "always, also when nothing was removed".
  modify_index_locked(
      [keys = std::move(keys)](GlobalIndex& index) {
        remove_paths(index, keys);
        return IndexChange::Exact;
      },
      save);
}

GlobalIndex CodingContextStore::global_index() const {
  common::MutexLock guard(lock_);
  return *load_index_locked();
}

void CodingContextStore::clear_global_index() {
  common::MutexLock guard(lock_);
  const auto write = write_lock_locked();
  modify_index_locked([](GlobalIndex& index) {
    index.clear();
    return IndexChange::Exact;
  });
  flush_if_due_locked();
}

}  // namespace nurvex::coding::store
