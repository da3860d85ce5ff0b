/*
 * Keeps the module table as a vector sorted by full dotted name, so lookups binary-search it,
 * while children are found by comparing each entry's parent name. import_module checks each dotted
 * prefix in turn: it must exist, and the prefix before it must be a package. It then builds a
 * Module whose names merge the entry's own names with the short names of its direct children. walk
 * recurses through children depth first. Static ModuleRegistration objects fill the registry
 * before main, including the two top packages.
 */
#include "mcp/modules.hpp"

#include <algorithm>

namespace nurvex::mcp {

namespace {

// The package that holds a module: "mcp.server" for "mcp.server.fastmcp", "" for "mcp".
std::string parent_of(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

// The last dotted part: "fastmcp" for "mcp.server.fastmcp", the whole name when it has no dot.
std::string short_name(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// Keeps names ascending and free of duplicates, which import_name's binary_search relies on.
void insert_sorted_unique(std::vector<std::string>& names, const std::string& name) {
  const auto at = std::lower_bound(names.begin(), names.end(), name);
  if (at == names.end() || *at != name) names.insert(at, name);
}

}  // namespace

void ModuleRegistry::add_module(const std::string& name, bool is_package,
                                const std::vector<std::string>& names) {
  auto at = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const Entry& entry, const std::string& key) { return entry.name < key; });
  // Inserting at the lower bound keeps entries_ ascending; an entry already there keeps its place
  // and only gains names.
  if (at == entries_.end() || at->name != name) at = entries_.insert(at, Entry{name, is_package, {}});
  // The package flag only turns on: a later registration without it does not clear it.
  at->is_package = at->is_package || is_package;
  for (const auto& exposed : names) insert_sorted_unique(at->names, exposed);
}

bool ModuleRegistry::remove_module(const std::string& name) {
  const auto before = entries_.size();
  std::erase_if(entries_, [&](const Entry& entry) {
    // The trailing dot keeps "mcp.serverx" from being taken out along with "mcp.server".
    return entry.name == name || entry.name.starts_with(name + ".");
  });
  return entries_.size() != before;
}

bool ModuleRegistry::remove_name(const std::string& module, const std::string& name) {
  for (auto& entry : entries_) {
    if (entry.name != module) continue;
    const auto at = std::find(entry.names.begin(), entry.names.end(), name);
    if (at == entry.names.end()) return false;
    entry.names.erase(at);
    return true;
  }
  return false;
}

const ModuleRegistry::Entry* ModuleRegistry::find(const std::string& name) const {
  const auto at = std::lower_bound(entries_.begin(), entries_.end(), name,
                                   [](const Entry& entry, const std::string& key) { return entry.name < key; });
  return at != entries_.end() && at->name == name ? &*at : nullptr;
}

std::vector<const ModuleRegistry::Entry*> ModuleRegistry::children(const std::string& package) const {
  std::vector<const Entry*> found;
  for (const auto& entry : entries_) {
    if (parent_of(entry.name) == package) found.push_back(&entry);
  }
  return found;  // entries_ is ascending, so are these
}

Module ModuleRegistry::import_module(const std::string& name) const {
  // Parents load first, as a dotted import does; the first one missing is the one reported.
  std::string loaded;
  std::size_t start = 0;
  while (true) {
    const auto dot = name.find('.', start);
    const std::string part = name.substr(0, dot);
    if (!loaded.empty()) {
      const Entry* parent = find(loaded);
      // find(loaded) is not null here, because loaded passed the find on the previous round.
      if (!parent->is_package) {
        throw ModuleNotFoundError("No module named '" + part + "'; '" + loaded + "' is not a package");
      }
    }
    // An empty part comes from a leading dot, and a part ending in '.' comes from two dots in a
    // row or a trailing dot: "mcp..x" gives "mcp." on the second round.
    if (part.empty() || part.back() == '.' || find(part) == nullptr) {
      throw ModuleNotFoundError("No module named '" + part + "'");
    }
    loaded = part;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  const Entry* entry = find(name);
  Module module{entry->name, entry->is_package, entry->names};
  // A package's submodules count as its names, so importing "server" from "mcp" succeeds without
  // registering that name.
  for (const Entry* child : children(name)) insert_sorted_unique(module.names, short_name(child->name));
  return module;
}

void ModuleRegistry::import_name(const std::string& module, const std::string& name) const {
  const Module loaded = import_module(module);
  if (!std::binary_search(loaded.names.begin(), loaded.names.end(), name)) {
    throw ImportError("cannot import name '" + name + "' from '" + module + "'");
  }
}

void ModuleRegistry::walk(const std::string& package, const std::string& prefix,
                          std::vector<WalkEntry>& out) const {
  for (const Entry* child : children(package)) {
    const std::string shown = prefix + short_name(child->name);
    out.push_back({shown, child->is_package});
    // The shown name grows by one level each time: walking "mcp" with prefix "mcp." gives
    // "mcp.server", then "mcp.server.fastmcp" if that entry exists.
    if (child->is_package) walk(child->name, shown + ".", out);
  }
}

std::vector<WalkEntry> ModuleRegistry::walk_packages(const Module& package,
                                                     const std::string& prefix) const {
  std::vector<WalkEntry> out;
  // A Module that is not in the table, or is not a package, gives an empty walk rather than an
  // error.
  if (package.is_package && find(package.name) != nullptr) walk(package.name, prefix, out);
  return out;
}

ModuleRegistry& library_modules() {
  // A function-local static is built on first use, so registrations from other files' static
  // objects do not depend on their order of initialisation.
  static ModuleRegistry registry;
  return registry;
}

ModuleRegistration::ModuleRegistration(const char* name, bool is_package,
                                       std::vector<std::string> names) {
  library_modules().add_module(name, is_package, names);
}

// The two packages of the library; what they expose beyond their modules is nothing.
namespace {
const ModuleRegistration TOP_PACKAGE("mcp", true, {});
const ModuleRegistration SERVER_PACKAGE("mcp.server", true, {});
}  // namespace

}  // namespace nurvex::mcp
