// The symbol index shared by every agent of the root: symbol -> normalised paths.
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

Json index_to_json(const SymbolIndex& index) {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(index.size());
  // Keys are unique already: append without the linear key search of operator[].
  index.for_each([&members](const std::string& symbol, const std::vector<std::string>& paths) {
    members.emplace_back(symbol, Json(paths));
  });
  return out;
}

using IndexChange = common::HeldFiles<SymbolIndex>::Change;

}  // namespace

namespace detail {

common::HeldFiles<SymbolIndex>::Parsed parse_index_file(const std::filesystem::path& path,
                                                        const common::ReadResult& read) {
  const StoreFileRead file = interpret_store_file(path, read);
  std::optional<GlobalIndex> index;
  if (file.kind == StoreFileRead::Kind::Value) index = index_from_json(file.value);
  // Not UTF-8, not JSON, or JSON of the wrong shape reads as empty rather than disabling every
  // later update; the first save replaces it, after keeping it aside.
  if (!index) return {std::make_shared<SymbolIndex>(), false, read.bytes && common::json_text_holds_data(*read.bytes)};
  return {std::make_shared<SymbolIndex>(std::move(*index)), true, false};
}

void write_index_file(const SymbolIndex& index, const common::TextSink& sink) {
  write_store_file_text(index_to_json(index), sink);
}

}  // namespace detail

GlobalIndex CodingContextStore::_load_global_index() {
  common::MutexLock guard(lock_);
  return load_index_locked()->to_global_index();
}

CodingContextStore::IndexSnapshot CodingContextStore::load_index_locked() const {
  return index_files_.load(global_index_path_);
}

bool CodingContextStore::modify_index_locked(Changer<SymbolIndex> change, bool write) {
  return index_files_.modify(global_index_path_, std::move(change), write);
}

void CodingContextStore::_save_global_index() {
  common::MutexLock guard(lock_);
  const auto write = write_lock_locked();
  // "Always, also when nothing changed": the index is written as it is.
  modify_index_locked([](SymbolIndex&) { return IndexChange::Exact; });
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
  modify_index_locked([key, symbols = std::move(symbols), exact](SymbolIndex& index) {
    index.remove_paths({key});
    index.add_path(key, symbols);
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
      [keys = std::move(keys)](SymbolIndex& index) {
        index.remove_paths(keys);
        return IndexChange::Exact;
      },
      save);
}

GlobalIndex CodingContextStore::global_index() const {
  common::MutexLock guard(lock_);
  return load_index_locked()->to_global_index();
}

void CodingContextStore::clear_global_index() {
  common::MutexLock guard(lock_);
  const auto write = write_lock_locked();
  modify_index_locked([](SymbolIndex& index) {
    index.clear();
    return IndexChange::Exact;
  });
  flush_if_due_locked();
}

}  // namespace nurvex::coding::store
