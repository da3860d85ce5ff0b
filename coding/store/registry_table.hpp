#pragma once
// The chunk registry (chunks.json: hash_id -> the first chunk cached with it, one indented JSON
// object) as the store holds it. The registry grows with every chunk of every agent, so the table
// never parses it to be opened: its base is the file's mirror (common/mirror_file.hpp), mapped,
// with a hash table of the keys and where each entry's text lies in the file; an entry is read
// from the file when asked for. The entries added since the file was last written whole follow
// the base (from the file's journal, or added here). Writing the file whole copies the text of
// every entry it held and formats only the new ones.
//
// Not thread-safe for changes: the owner changes a table under its own lock, and a table readers
// may hold is copied before it changes. Reads of a table no one changes may run on several
// threads.
#include <tsl/ordered_map.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_identity.hpp"
#include "common/json.hpp"

namespace nurvex::coding::store {

// hash_id -> chunk dictionary without "vector", in order of first caching.
using ChunkRegistry = tsl::ordered_map<std::string, common::Json>;

// Whether a registry entry carries a "vector" that can serve as one: a non-empty list of
// numbers (registry entries normally carry none).
bool registry_entry_has_vector(const common::Json& entry);

class RegistryTable {
 public:
  static constexpr std::uint32_t MIRROR_VERSION = 1;

  RegistryTable();

  // The table of the file's mirror when it belongs to exactly the version `identity` of the
  // file; nullptr otherwise.
  static std::shared_ptr<RegistryTable> from_mirror(const std::filesystem::path& file,
                                                    const common::FileIdentity& identity);
  // Reads the file (which has `identity`) and writes its mirror. Throws what parse_json throws
  // for bad text, CorruptFileError when the value is not an object, IoError when it cannot be
  // read.
  static std::shared_ptr<RegistryTable> from_file(const std::filesystem::path& file,
                                                  const common::FileIdentity& identity);
  // A table of exactly these entries, written whole by the next write.
  static std::shared_ptr<RegistryTable> of(const ChunkRegistry& entries);

  std::shared_ptr<RegistryTable> copy() const;

  std::size_t size() const;
  bool contains(std::string_view key) const;
  // The entry of the key, or nullptr.
  std::shared_ptr<const common::Json> entry(std::string_view key) const;
  // Whether the key's entry carries a usable vector; the keys whose entries do.
  bool has_vector(std::string_view key) const;
  std::vector<std::string> keys_with_vectors() const;
  // Every entry, in order, made once and kept with the table.
  std::shared_ptr<const ChunkRegistry> entries() const;

  // Adds the entry unless the key is there (an entry never changes once added); true when
  // added. The entry is made what a read of its text would give.
  bool add(const std::string& key, common::Json entry);

  // --- The journal (common/journaled_files.hpp) ----------------------------------------------
  void replay(std::string_view payload, const std::shared_ptr<const void>& owner);
  bool has_changes() const { return !changes_.empty(); }
  std::size_t change_size() const;
  std::string take_changes();
  void drop_changes() { changes_.clear(); }

  void write_file(const std::filesystem::path& file) const;

  class Base;

 private:
  struct Added {
    std::shared_ptr<const common::Json> entry;
    bool has_vector = false;
  };

  explicit RegistryTable(std::shared_ptr<const Base> base);
  void insert(const std::string& key, std::shared_ptr<const common::Json> entry, bool note);

  std::shared_ptr<const Base> base_;
  tsl::ordered_map<std::string, Added> added_;  // keys after the base's, in order
  std::vector<std::string> changes_;            // keys added since the last take
  mutable std::mutex entries_mutex_;
  mutable std::shared_ptr<const ChunkRegistry> entries_;
};

}  // namespace nurvex::coding::store
