#pragma once
// The symbol index (index/global_index.json) as the store holds it between its journal and the
// file: the index last read or written whole, and the changes made since (updates of one file's
// symbols, removals of paths, clearing), made on it only when a reader asks for the index. A
// change is noted for the journal without the index being read, so that storing one file writes
// one small journal entry instead of the whole index.
//
// Not thread-safe for changes: the owner changes a table under its own lock, and a table readers
// may hold is copied before it changes (copying shares the index). Readers may read a table no
// one changes from several threads.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "coding/store/symbol_index.hpp"
#include "common/json.hpp"

namespace nurvex::coding::store {

class SymbolIndexTable {
 public:
  SymbolIndexTable();
  explicit SymbolIndexTable(SymbolIndex index);
  // A table whose index `read` gives when a reader first asks for it.
  explicit SymbolIndexTable(std::function<std::shared_ptr<const SymbolIndex>()> read);

  std::shared_ptr<SymbolIndexTable> copy() const;

  // The index with every change made on it.
  std::shared_ptr<const SymbolIndex> index() const;

  // Replaces the file's paths by these symbols (the key is a normalised path).
  void update(const std::string& key, const std::vector<std::string>& symbols);
  void remove(const std::vector<std::string>& keys);
  void clear();

  // --- The journal (common/journaled_files.hpp) ----------------------------------------------
  // One line of JSON: a list of changes, each {"update": path, "symbols": [...]},
  // {"remove": [paths]} or {"clear": true}.
  void replay(std::string_view payload, const std::shared_ptr<const void>& owner);
  bool has_changes() const { return !noted_.empty(); }
  std::size_t change_size() const;
  std::string take_changes();
  void drop_changes() { noted_.clear(); }

  void write_file(const std::filesystem::path& file) const;

 private:
  void add(common::Json change, bool note);

  mutable std::mutex mutex_;
  // The index the changes are made on (until it is read: what reads it), and the changes not
  // made on it yet.
  mutable std::shared_ptr<const SymbolIndex> index_;
  mutable std::function<std::shared_ptr<const SymbolIndex>()> read_;
  mutable std::vector<common::Json> unmade_;
  std::vector<common::Json> noted_;  // changes since the last take, for the journal
};

}  // namespace nurvex::coding::store
