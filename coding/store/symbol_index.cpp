#include "coding/store/symbol_index.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace nurvex::coding::store {

SymbolIndex::SymbolIndex(GlobalIndex index) {
  entries_.reserve(index.size());
  positions_.reserve(index.size());
  for (auto it = index.begin(); it != index.end(); ++it) {
    for (const std::string& path : it.value()) entries_by_path_[path].push_back(entries_.size());
    positions_.emplace(it.key(), entries_.size());
    entries_.push_back(Entry{it.key(), std::move(it.value()), true});
  }
}

void SymbolIndex::remove_paths(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) remove_path(path);
  if (dropped_ > positions_.size()) compact();
}

void SymbolIndex::remove_path(const std::string& path) {
  const auto found = entries_by_path_.find(path);
  if (found == entries_by_path_.end()) return;
  std::vector<std::size_t> holders = std::move(found->second);
  entries_by_path_.erase(found);
  // Only a hand-written file lists a path twice for one symbol; each removal takes one of them.
  std::sort(holders.begin(), holders.end());
  std::vector<std::size_t> still_holding;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    const std::size_t position = holders[i];
    if (i > 0 && position == holders[i - 1]) {
      still_holding.push_back(position);
      continue;
    }
    std::vector<std::string>& listed = entries_[position].paths;
    listed.erase(std::find(listed.begin(), listed.end(), path));
    if (listed.empty()) drop(position);
  }
  if (!still_holding.empty()) entries_by_path_.emplace(path, std::move(still_holding));
}

void SymbolIndex::drop(std::size_t position) {
  Entry& entry = entries_[position];
  positions_.erase(entry.symbol);
  entry.symbol = std::string();
  entry.live = false;
  ++dropped_;
}

// One order-keeping pass, once the unused slots outnumber the symbols.
void SymbolIndex::compact() {
  std::vector<std::size_t> moved_to(entries_.size());
  std::vector<Entry> kept;
  kept.reserve(positions_.size());
  for (std::size_t position = 0; position < entries_.size(); ++position) {
    Entry& entry = entries_[position];
    if (!entry.live) continue;
    moved_to[position] = kept.size();
    positions_[entry.symbol] = kept.size();
    kept.push_back(std::move(entry));
  }
  // Dropped entries list no path, so every position held here moves.
  for (auto& [path, holders] : entries_by_path_) {
    for (std::size_t& position : holders) position = moved_to[position];
  }
  entries_ = std::move(kept);
  dropped_ = 0;
}

std::size_t SymbolIndex::position_of(const std::string& symbol) {
  const auto [found, added] = positions_.try_emplace(symbol, entries_.size());
  if (added) entries_.push_back(Entry{symbol, {}, true});
  return found->second;
}

void SymbolIndex::add_path(const std::string& path, const std::vector<std::string>& symbols) {
  if (symbols.empty()) return;
  // Whether a symbol lists the path already is told by the path's few symbols, not by the
  // symbol's paths (a symbol every package's __init__.py defines lists them all).
  std::vector<std::size_t>& holders = entries_by_path_[path];
  std::unordered_set<std::size_t> held(holders.begin(), holders.end());
  for (const std::string& symbol : symbols) {
    const std::size_t position = position_of(symbol);
    if (!held.insert(position).second) continue;
    entries_[position].paths.push_back(path);
    holders.push_back(position);
  }
}

void SymbolIndex::clear() {
  entries_.clear();
  positions_.clear();
  entries_by_path_.clear();
  dropped_ = 0;
}

GlobalIndex SymbolIndex::to_global_index() const {
  GlobalIndex index;
  index.reserve(size());
  for_each([&index](const std::string& symbol, const std::vector<std::string>& paths) {
    index.insert(std::make_pair(symbol, paths));
  });
  return index;
}

}  // namespace nurvex::coding::store
