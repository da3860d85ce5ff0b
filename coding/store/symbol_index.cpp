#include "coding/store/symbol_index.hpp"

#include <algorithm>
#include <utility>

namespace nurvex::coding::store {

SymbolIndex::SymbolIndex(GlobalIndex index) {
  entries_.reserve(index.size());
  positions_.reserve(index.size());
  for (auto it = index.begin(); it != index.end(); ++it) {
    for (const std::string& path : it.value()) symbols_by_path_[path].push_back(it.key());
    positions_.emplace(it.key(), entries_.size());
    entries_.push_back(Entry{it.key(), std::move(it.value()), true});
  }
}

void SymbolIndex::remove_paths(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) remove_path(path);
  if (dropped_ > positions_.size()) compact();
}

void SymbolIndex::remove_path(const std::string& path) {
  const auto found = symbols_by_path_.find(path);
  if (found == symbols_by_path_.end()) return;
  std::vector<std::string> holders = std::move(found->second);
  symbols_by_path_.erase(found);
  // Only a hand-written file lists a path twice for one symbol; each removal takes one of them.
  std::sort(holders.begin(), holders.end());
  std::vector<std::string> still_holding;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (i > 0 && holders[i] == holders[i - 1]) {
      still_holding.push_back(holders[i]);
      continue;
    }
    const std::size_t position = positions_.at(holders[i]);
    std::vector<std::string>& listed = entries_[position].paths;
    listed.erase(std::find(listed.begin(), listed.end(), path));
    if (listed.empty()) drop(position);
  }
  if (!still_holding.empty()) symbols_by_path_.emplace(path, std::move(still_holding));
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
  std::vector<Entry> kept;
  kept.reserve(positions_.size());
  for (Entry& entry : entries_) {
    if (!entry.live) continue;
    positions_[entry.symbol] = kept.size();
    kept.push_back(std::move(entry));
  }
  entries_ = std::move(kept);
  dropped_ = 0;
}

SymbolIndex::Entry& SymbolIndex::entry_for(const std::string& symbol) {
  const auto [found, added] = positions_.try_emplace(symbol, entries_.size());
  if (added) entries_.push_back(Entry{symbol, {}, true});
  return entries_[found->second];
}

void SymbolIndex::add_path(const std::string& path, const std::vector<std::string>& symbols) {
  for (const std::string& symbol : symbols) {
    Entry& entry = entry_for(symbol);
    if (std::find(entry.paths.begin(), entry.paths.end(), path) != entry.paths.end()) continue;
    entry.paths.push_back(path);
    symbols_by_path_[path].push_back(symbol);
  }
}

void SymbolIndex::clear() {
  entries_.clear();
  positions_.clear();
  symbols_by_path_.clear();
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
