#pragma once
// The symbol index as the store holds it in memory: symbol -> the normalised paths of the files
// defining it, in the order of index/global_index.json, together with the reverse (path -> the
// symbols listing it). Storing or removing one file then costs what that file holds, not the
// whole index, which matters because every stored file changes the index once.
//
// The order is the file's: a symbol left without paths is dropped from it, and a symbol added
// again comes last. Dropped symbols stay behind as unused slots until they outnumber the others,
// so dropping keeps the order without moving the rest each time.
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include <tsl/ordered_map.h>

namespace nurvex::coding::store {

// symbol (case kept) -> normalised paths of the files defining it, in insertion order.
using GlobalIndex = tsl::ordered_map<std::string, std::vector<std::string>>;

class SymbolIndex {
 public:
  SymbolIndex() = default;
  explicit SymbolIndex(GlobalIndex index);

  // Removes each path (one occurrence per symbol and path given) from every symbol listing it,
  // and drops the symbols it leaves without paths. Paths not in the index change nothing.
  void remove_paths(const std::vector<std::string>& paths);
  // Appends the path to each symbol's list that lacks it; new symbols come last.
  void add_path(const std::string& path, const std::vector<std::string>& symbols);
  void clear();

  bool holds_path(const std::string& path) const { return entries_by_path_.count(path) > 0; }
  std::size_t size() const { return positions_.size(); }

  // Calls visit(symbol, paths) for each symbol in order.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    for (const Entry& entry : entries_) {
      if (entry.live) visit(entry.symbol, entry.paths);
    }
  }
  GlobalIndex to_global_index() const;

 private:
  struct Entry {
    std::string symbol;
    std::vector<std::string> paths;
    bool live = true;  // false: dropped, an unused slot until the next compaction
  };

  std::size_t position_of(const std::string& symbol);  // added last when absent
  void remove_path(const std::string& path);
  void drop(std::size_t position);
  void compact();

  std::vector<Entry> entries_;                              // in index order
  std::unordered_map<std::string, std::size_t> positions_;  // live symbol -> its entry
  // path -> the entries listing it, once per occurrence. Positions rather than names keep
  // copies (each change outside a batch makes one) cheap.
  std::unordered_map<std::string, std::vector<std::size_t>> entries_by_path_;
  std::size_t dropped_ = 0;  // unused slots in entries_
};

}  // namespace nurvex::coding::store
