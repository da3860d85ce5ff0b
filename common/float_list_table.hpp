#pragma once
// The content of a store file that maps names to lists of floats (an agent's vectors.json, the
// embedding cache): one JSON object on one line, written as write_float_lists_object writes it.
// Such files hold millions of floats, so the table never parses them to be read: its base is the
// file's mirror (mirror_file.hpp), mapped, with the lists as doubles and a hash table of the
// names; the changes made since the file was last written whole lie over it (from the file's
// journal, or made here). Writing the file whole copies the text of every unchanged list from the
// file as it is and formats only the rest.
//
// Every list keeps its place: changing a list keeps it where it is, a new name goes to the end,
// a removed one leaves the others in order (as an insertion-ordered map behaves).
//
// Not thread-safe: the owner changes a table under its own lock; a table that readers may hold
// is copied before it changes (copying shares the base and the lists).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/file_identity.hpp"
#include "common/insertion_ordered_map.hpp"
#include "common/text_sink.hpp"

namespace nurvex::common {

// A list of floats held by a table, and what keeps its numbers in memory (a mapping of a mirror
// or journal, or the list it was made from).
struct FloatList {
  const double* data = nullptr;
  std::size_t size = 0;
  std::shared_ptr<const void> owner;
  // The list's Euclidean norm (common::euclidean_norm) when the table knows it, else negative.
  double norm = -1.0;

  std::span<const double> values() const { return {data, size}; }
  // The list held by the shared vector itself, without a copy.
  static FloatList of(std::shared_ptr<const std::vector<double>> list);
};

// How the values of a file are read: numbers only, or booleans as 1 and 0 as well.
struct FloatListRules {
  bool booleans_are_numbers = false;
};

class FloatListTable {
 public:
  // The mirror layout's version: a mirror of another version is made again.
  static constexpr std::uint32_t MIRROR_VERSION = 2;

  // An empty table (no file, or a file read as empty).
  FloatListTable();

  // The table of the file's mirror when the mirror belongs to exactly the version `identity` of
  // the file; nullptr otherwise.
  static std::shared_ptr<FloatListTable> from_mirror(const std::filesystem::path& file,
                                                     const FileIdentity& identity);
  // Reads the file (which has `identity`) and writes its mirror. Throws NotUtf8Error or
  // JsonSyntaxError for bad text, CorruptFileError when the value is not an object of number
  // lists (JSON null reads as empty), IoError when it cannot be read.
  static std::shared_ptr<FloatListTable> from_file(const std::filesystem::path& file,
                                                   const FileIdentity& identity,
                                                   const FloatListRules& rules);

  // A copy that changes apart from this one (the base and the lists are shared).
  std::shared_ptr<FloatListTable> copy() const;

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  bool contains(std::string_view name) const;
  std::optional<FloatList> find(std::string_view name) const;
  // The first list in the file's order.
  std::optional<FloatList> front() const;
  // Maps in the pages of the lists read from the mirror now (once per mirror): for a reader about
  // to read most of them. Only a hint.
  void populate() const;
  // Where the lists changed since the mirror lie, in runs (nearby lists joined): a journal's
  // pages are let go once it is read, so a reader about to read them maps these in first.
  std::vector<std::string_view> changed_list_runs() const;
  // How many distinct names among `names` the table holds, looked up on several threads.
  std::size_t count_held(std::span<const std::string_view> names) const;
  // Every name and list, in the file's order.
  void for_each(const std::function<void(std::string_view name, const FloatList& list)>& visit) const;
  // The names, in the order for_each visits them, for which `pick` holds; `pick` is called on
  // several threads at once.
  std::vector<std::string> names_where(const std::function<bool(std::string_view name)>& pick) const;

  // Sets the name's list (it keeps its place, or goes to the end when new).
  void put(const std::string& name, FloatList list);
  // Removes the name; false when it was not there.
  bool erase(const std::string& name);

  // --- The journal (common/journaled_files.hpp) ------------------------------------------------
  // Makes the changes of one journal entry; `owner` keeps the entry's bytes in memory (the lists
  // stay in the mapping). Throws CorruptFileError when the entry is not one this table wrote.
  void replay(std::string_view payload, const std::shared_ptr<const void>& owner);
  // The changes made through put and erase since the last take or drop: their journal entry's
  // size, the entry itself (and forget them), or forget them.
  bool has_changes() const { return !changes_.empty(); }
  std::size_t change_size() const;
  std::string take_changes();
  void drop_changes() { changes_.clear(); }

  // Writes the file whole (atomically): the text of unchanged items copied from the file when it
  // is still the version the table was read from, the rest formatted. Then the file's mirror.
  void write_file(const std::filesystem::path& file) const;

  class Base;

 private:
  struct Change {
    bool erase = false;
    std::string name;
    FloatList list;
  };

  explicit FloatListTable(std::shared_ptr<const Base> base);
  bool base_erased(std::size_t index) const {
    return !erased_.empty() && erased_[index] != 0;
  }
  std::optional<std::size_t> live_base_index(std::string_view name) const;
  // put and erase without noting the change (a journal's changes are written already).
  void set_list(std::string_view name, FloatList list);
  bool remove(std::string_view name);

  std::shared_ptr<const Base> base_;
  std::vector<std::uint8_t> erased_;  // by base item; empty while none is
  std::size_t erased_count_ = 0;
  std::unordered_map<std::size_t, FloatList> replaced_;  // base item -> its new list
  InsertionOrderedMap<FloatList> added_;                 // names after the base, in order
  std::vector<Change> changes_;
};

}  // namespace nurvex::common
