/*
 * Keeps the chunk registry as an immutable base plus an ordered map of entries added after it. The
 * base is a mapped mirror: a binary index of keys, vector flags and byte ranges into the indented
 * JSON file. from_file splits the file into members and checks them in parallel, then writes a
 * mirror and reopens it through from_mirror; if anything fails, it parses the whole text and holds
 * every member as added. Lookups try the base first and then the added map. write_file streams the
 * object atomically and then writes a canonical mirror whose ranges come from the lengths it just
 * streamed.
 */
#include "coding/store/registry_table.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "coding/store/read_back_form.hpp"
#include "common/binary_layout.hpp"
#include "common/errors.hpp"
#include "common/file_ranges.hpp"
#include "common/files.hpp"
#include "common/journal.hpp"
#include "common/json_items.hpp"
#include "common/mapped_file.hpp"
#include "common/mirror_file.hpp"
#include "common/mirror_ranges.hpp"
#include "common/parallel_for.hpp"
#include "common/parallel_text.hpp"
#include "common/python.hpp"
#include "common/text.hpp"

namespace nurvex::coding::store {

namespace binary = common::binary;
using common::Json;

namespace {

// The mirror body:
//   u64 count, u64 slot count (a power of two, or 0 without entries)
//   entries of 40 bytes: u64 key offset, u32 key size, u32 flags (1: carries a usable vector),
//     u64 item begin (its key's quote in the file), u64 value begin, u64 value end
//   slots: u32 each, the entry's index + 1 (0: empty), placed by FNV-1a of the key
//   the keys, one after another
constexpr std::size_t HEAD = 16;
// Fields sit at fixed offsets inside each entry: key offset at 0, key size at 8, flags at 12, item
// begin at 16, value begin at 24 and value end at 32, so 8+4+4+8+8+8 bytes.
constexpr std::size_t ENTRY_SIZE = 40;
constexpr std::uint32_t HAS_VECTOR = 1;

// item_begin..value_end covers the whole member, key included; value_begin..value_end covers the
// value alone. The key view must stay valid until write_body returns.
struct MirrorEntry {
  std::string_view key;
  bool has_vector = false;
  std::uint64_t item_begin = 0;
  std::uint64_t value_begin = 0;
  std::uint64_t value_end = 0;
};

// The first key lies past the header, the entries and the slot table. For example, 2 entries with
// a 4-slot table put it at 16+80+16 = 112, and each later key follows the previous one. Flushing
// the buffer to the sink at 1 MiB keeps memory bounded for large registries.
void write_body(const std::vector<MirrorEntry>& entries, const common::TextSink& sink) {
  const std::vector<std::uint32_t> table =
      binary::name_slots(entries.size(), [&](std::size_t i) { return entries[i].key; });
  std::string part;
  binary::put(part, static_cast<std::uint64_t>(entries.size()));
  binary::put(part, static_cast<std::uint64_t>(table.size()));
  std::uint64_t key_offset = HEAD + ENTRY_SIZE * entries.size() + 4 * table.size();
  for (const MirrorEntry& entry : entries) {
    binary::put(part, key_offset);
    binary::put(part, static_cast<std::uint32_t>(entry.key.size()));
    binary::put(part, entry.has_vector ? HAS_VECTOR : 0u);
    binary::put(part, entry.item_begin);
    binary::put(part, entry.value_begin);
    binary::put(part, entry.value_end);
    key_offset += entry.key.size();
    if (part.size() >= (1u << 20)) sink(part), part.clear();
  }
  // The slot values are copied as their in-memory bytes, directly after the last entry, which is
  // where slot_table() looks for them.
  part.append(reinterpret_cast<const char*>(table.data()), 4 * table.size());
  for (const MirrorEntry& entry : entries) {
    part.append(entry.key);
    if (part.size() >= (1u << 20)) sink(part), part.clear();
  }
  sink(part);
}

}  // namespace

// A missing, non-list or empty "vector" is false; otherwise every element must be a number.
bool registry_entry_has_vector(const Json& entry) {
  const Json* vector = common::find_key(entry, "vector");
  if (vector == nullptr || !vector->is_array() || vector->empty()) return false;
  return std::all_of(vector->begin(), vector->end(), [](const Json& x) { return x.is_number(); });
}

// An immutable view over a mirror's bytes. owner_ keeps the mapping alive so that body_ stays
// valid, and file_ reads entry text from the JSON file by range.
class RegistryTable::Base {
 public:
  // One shared base with count 0 and slots 0. find always misses on it, so a default table behaves
  // as all-added.
  static std::shared_ptr<const Base> empty() {
    static const auto none = std::shared_ptr<const Base>(new Base());
    return none;
  }

  // Returns nullptr when the file's ranges cannot be read, the mirror's layout is inconsistent, or
  // a canonical mirror's ranges do not tile the file. The caller then treats the mirror as absent.
  static std::shared_ptr<const Base> read(std::shared_ptr<const void> owner, std::string_view body,
                                          const std::filesystem::path& file,
                                          const common::FileIdentity& identity, bool canonical) {
    auto base = std::shared_ptr<Base>(new Base());
    base->owner_ = std::move(owner);
    base->body_ = body;
    base->canonical_ = canonical;
    base->file_ = std::make_unique<common::FileRanges>(file, identity);
    base->path_ = file;
    base->file_size_ = static_cast<std::uint64_t>(identity.size);
    if (!base->file_->usable() || !base->well_formed(base->file_size_) ||
        !base->ranges_in_place(base->file_size_)) {
      return nullptr;
    }
    return base;
  }

  std::size_t count() const { return count_; }
  std::string_view key(std::size_t i) const {
    const char* e = entry_at(i);
    return body_.substr(binary::get<std::uint64_t>(e), binary::get<std::uint32_t>(e + 8));
  }
  bool has_vector(std::size_t i) const {
    return (binary::get<std::uint32_t>(entry_at(i) + 12) & HAS_VECTOR) != 0;
  }
  std::optional<std::size_t> find(std::string_view key) const {
    if (slots_ == 0) return std::nullopt;  // the empty table has no body to point into
    const std::int64_t index = binary::find_name(slot_table(), slots_, key,
                                                 [this](std::size_t i) { return this->key(i); });
    if (index < 0) return std::nullopt;
    return static_cast<std::size_t>(index);
  }
  // Every call reads and parses the value again; nothing is cached here. A range that fails the
  // quick check or the parse falls back to value_in_file, and only when both fail is the file
  // called corrupt.
  std::shared_ptr<const Json> entry(std::size_t i) const {
    const char* e = entry_at(i);
    std::optional<Json> value =
        parsed(file_->read(binary::get<std::uint64_t>(e + 24), binary::get<std::uint64_t>(e + 32)));
    // A mirror's range that does not hold a value: the file's own, found by splitting it.
    if (!value) value = parsed(value_in_file(key(i)));
    if (!value) {
      throw CorruptFileError("cannot read the entry '" + std::string(key(i)) + "' of " +
                             path_.string() + ": its mirror does not match it");
    }
    return std::make_shared<const Json>(std::move(*value));
  }
  // Appends the entry's whole member text (key and value) as the file holds it;
  // MirrorMismatchError when the mirror's range does not hold that member.
  void append_item(std::string& out, std::size_t i) const {
    const char* e = entry_at(i);
    const auto item = binary::get<std::uint64_t>(e + 16);
    const auto begin = binary::get<std::uint64_t>(e + 24);
    const std::size_t start = out.size();
    file_->append(out, item, binary::get<std::uint64_t>(e + 32));
    std::string head;
    common::append_json_string(head, key(i));
    head += ": ";
    const std::string_view text = std::string_view(out).substr(start);
    // The head must match exactly. For key ab, the head is "ab" in quotes followed by ": ", which
    // is 6 bytes, so value begin minus item begin must be 6. write_file only calls this on
    // canonical bases; a from_file mirror of a repeated key sets item begin equal to value begin
    // and would fail here.
    if (begin - item != head.size() || text.substr(0, head.size()) != head ||
        !looks_like_value(text.substr(head.size()))) {
      throw common::MirrorMismatchError("the mirror of " + path_.string() +
                                        " names text that is not the entry '" +
                                        std::string(key(i)) + "'");
    }
  }
  bool canonical() const { return canonical_; }

 private:
  Base() = default;
  // Callers keep i below count_, which well_formed bounded by the body's size.
  const char* entry_at(std::size_t i) const { return body_.data() + HEAD + ENTRY_SIZE * i; }
  const char* slot_table() const { return body_.data() + HEAD + ENTRY_SIZE * count_; }
  common::TextRange item_range(std::size_t i) const {
    return {binary::get<std::uint64_t>(entry_at(i) + 16),
            binary::get<std::uint64_t>(entry_at(i) + 32)};
  }

  // Sets count_ and slots_ as it checks, which is why it is not const. An empty body means no
  // entries and leaves both at 0. count_ is bounded by body size / 40 before keys_at is computed,
  // so the product cannot overflow. The key-size test subtracts from the body size instead of
  // adding offset + size for the same reason.
  bool well_formed(std::uint64_t file_size) {
    if (body_.empty()) return true;
    if (body_.size() < HEAD) return false;
    count_ = binary::get<std::uint64_t>(body_.data());
    slots_ = binary::get<std::uint64_t>(body_.data() + 8);
    if (count_ > body_.size() / ENTRY_SIZE || slots_ != binary::slot_count_for(count_))
      return false;
    const std::uint64_t keys_at = HEAD + ENTRY_SIZE * count_ + 4 * slots_;
    if (keys_at > body_.size()) return false;
    for (std::size_t i = 0; i < count_; ++i) {
      const char* e = entry_at(i);
      const auto offset = binary::get<std::uint64_t>(e);
      const auto size = binary::get<std::uint32_t>(e + 8);
      const auto item = binary::get<std::uint64_t>(e + 16);
      const auto begin = binary::get<std::uint64_t>(e + 24);
      const auto end = binary::get<std::uint64_t>(e + 32);
      if (offset < keys_at || offset > body_.size() || size > body_.size() - offset ||
          item > begin || begin > end || end > file_size) {
        return false;
      }
    }
    return binary::name_slots_valid(slot_table(), slots_, count_) &&
           binary::every_name_found(slot_table(), slots_, count_,
                                    [this](std::size_t i) { return key(i); });
  }

  // Whether the entries' ranges lie where our writer puts them; only those are copied.
  bool ranges_in_place(std::uint64_t file_size) const {
    return !canonical_ || common::ranges_tile(
                              count_, [this](std::size_t i) { return item_range(i); }, file_size,
                              common::item_layout(true, common::JsonStyle::Indented));
  }

  // Whether the text can be a JSON value by its first and last bytes.
  static bool looks_like_value(std::string_view text) {
    return !text.empty() &&
           std::string_view("{[\"-0123456789tfn").find(text.front()) != std::string_view::npos &&
           std::string_view("}]\"0123456789el").find(text.back()) != std::string_view::npos;
  }

  // Turns a parse Error into nullopt so that entry() can try the whole-file fallback instead of
  // failing at once.
  static std::optional<Json> parsed(const std::string& text) {
    if (!looks_like_value(text)) return std::nullopt;
    try {
      return common::parse_json(text);
    } catch (const Error&) {
      return std::nullopt;
    }
  }

  // The text of the key's value as the file itself splits into members (read whole once; the
  // last of a repeated key); empty when it holds no such key.
  std::string value_in_file(std::string_view key) const {
    // call_once makes the whole-file split happen at most once per base, even when several threads
    // read entries. If the split fails or the text is not an object, the map stays empty and every
    // later lookup returns "", which parsed() rejects.
    std::call_once(split_once_, [this] {
      const std::string text = file_->read(0, file_size_);
      if (auto split = common::split_json_items(text, common::JsonStyle::Indented);
          split && split->object) {
        for (const common::JsonItem& item : split->items) {
          file_values_[item.key] = {item.value, item.end};
        }
      }
    });
    const auto found = file_values_.find(std::string(key));
    if (found == file_values_.end()) return "";
    return file_->read(found->second.begin, found->second.end);
  }

  // Kept alive for as long as body_ points into its bytes.
  std::shared_ptr<const void> owner_;
  std::string_view body_;
  std::filesystem::path path_;
  std::uint64_t file_size_ = 0;
  mutable std::once_flag split_once_;
  mutable std::unordered_map<std::string, common::TextRange> file_values_;
  bool canonical_ = true;
  std::unique_ptr<common::FileRanges> file_;
  std::uint64_t count_ = 0;
  std::uint64_t slots_ = 0;
};

// An empty table shares the single empty base, so it needs no mirror or file.
RegistryTable::RegistryTable() : base_(Base::empty()) {}

RegistryTable::RegistryTable(std::shared_ptr<const Base> base) : base_(std::move(base)) {}

// open_mirror rejects a mirror of another file version or format version. The canonical flag
// decides whether write_file may later copy entry text by range.
std::shared_ptr<RegistryTable> RegistryTable::from_mirror(const std::filesystem::path& file,
                                                          const common::FileIdentity& identity) {
  std::optional<common::Mirror> mirror =
      common::open_mirror(file, identity, common::MirrorKind::Objects, MIRROR_VERSION);
  if (!mirror) return nullptr;
  auto base = Base::read(mirror->file, mirror->body, file, identity,
                         (mirror->flags & common::MIRROR_CANONICAL) != 0);
  if (!base) return nullptr;
  return std::shared_ptr<RegistryTable>(new RegistryTable(std::move(base)));
}

std::shared_ptr<RegistryTable> RegistryTable::from_file(const std::filesystem::path& file,
                                                        const common::FileIdentity& identity) {
  const std::shared_ptr<const common::MappedFile> mapped = common::MappedFile::open(file);
  if (!mapped) throw IoError("cannot read " + file.string() + ": it is gone");
  // The mapping must be the exact version the caller checked; otherwise the mirror written below
  // would describe other bytes.
  if (mapped->identity() != identity)
    throw IoError("cannot read " + file.string() + ": it changed");
  const std::string_view text = mapped->bytes();

  const std::optional<common::JsonItems> split =
      common::split_json_items(text, common::JsonStyle::Indented);
  if (split && split->object) {
    // Every value parsed (on several threads) to know it is JSON; whether it carries a vector is
    // all that is kept of it.
    const auto& items = split->items;
    std::vector<std::uint8_t> state(items.size(), 0);  // 1: carries a vector, 2: bad
    common::parallel_for(items.size(), 64, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        try {
          const Json value =
              common::parse_json(text.substr(items[i].value, items[i].end - items[i].value));
          // A value nested too deeply or a key that is not valid UTF-8 marks the file bad. No
          // mirror is written then, and the whole-text path below decides what happens.
          if (common::json_deeper_than(value, common::MAX_JSON_DEPTH - 1) ||
              !common::is_valid_utf8(items[i].key)) {
            state[i] = 2;
          } else {
            state[i] = registry_entry_has_vector(value) ? 1 : 0;
          }
        } catch (const Error&) {
          state[i] = 2;
        }
      }
    });
    // The mirror is written with flags 0 (non-canonical) because the file's layout was not
    // produced by this writer. Reopening can still fail, for example if the file changed, and that
    // also falls through to the full parse.
    if (std::find(state.begin(), state.end(), 2) == state.end()) {
      // A repeated key keeps its first place and its last value.
      std::vector<MirrorEntry> entries;
      std::unordered_map<std::string_view, std::size_t> first;
      for (std::size_t i = 0; i < items.size(); ++i) {
        const MirrorEntry entry{items[i].key, state[i] == 1, items[i].begin, items[i].value,
                                items[i].end};
        // For items k, j, k, the entries become [k, j]: k keeps its first place but takes the
        // second k's value range.
        const auto [at, fresh] = first.emplace(items[i].key, entries.size());
        if (fresh) {
          entries.push_back(entry);
        } else {
          // Its text now lies apart from its key: it cannot be copied as one member.
          entries[at->second] = entry;
          entries[at->second].item_begin = entry.value_begin;
        }
      }
      common::write_mirror(file, identity, common::MirrorKind::Objects, MIRROR_VERSION, 0,
                           [&](const common::TextSink& sink) { write_body(entries, sink); });
      if (auto table = from_mirror(file, identity)) return table;
    }
  }
  // Anything odd, or no mirror: the whole text parsed, the entries held.
  const Json value = common::parse_json(text);
  if (!value.is_object()) throw CorruptFileError(file.string() + " does not hold a JSON object");
  auto table = std::make_shared<RegistryTable>();
  for (const auto& [key, entry] : value.items())
    table->insert(key, std::make_shared<const Json>(entry), false);
  return table;
}

std::shared_ptr<RegistryTable> RegistryTable::of(const ChunkRegistry& entries) {
  auto table = std::make_shared<RegistryTable>();
  for (const auto& [key, entry] : entries) {
    Json held = entry;
    // When the entry cannot be put into read-back form in place, a round trip through text gives
    // exactly what reading the written file would give.
    if (!detail::make_read_back_form(held)) held = common::parse_json(common::dump_json(entry));
    table->insert(key, std::make_shared<const Json>(std::move(held)), false);
  }
  return table;
}

// The immutable base is shared, not copied. added_ and changes_ are copied, and the cached entries
// pointer is taken under its lock so that it is not read mid-reset.
std::shared_ptr<RegistryTable> RegistryTable::copy() const {
  auto copied = std::shared_ptr<RegistryTable>(new RegistryTable(base_));
  copied->added_ = added_;
  copied->changes_ = changes_;
  std::lock_guard guard(entries_mutex_);
  copied->entries_ = entries_;
  return copied;
}

std::size_t RegistryTable::size() const { return base_->count() + added_.size(); }

bool RegistryTable::contains(std::string_view key) const {
  return base_->find(key).has_value() || added_.find(std::string(key)) != added_.end();
}

std::shared_ptr<const Json> RegistryTable::entry(std::string_view key) const {
  // The base is searched first; an added entry is only reached when the base lacks the key.
  if (const auto index = base_->find(key)) return base_->entry(*index);
  const auto added = added_.find(std::string(key));
  return added == added_.end() ? nullptr : added->second.entry;
}

bool RegistryTable::has_vector(std::string_view key) const {
  if (const auto index = base_->find(key)) return base_->has_vector(*index);
  const auto added = added_.find(std::string(key));
  return added != added_.end() && added->second.has_vector;
}

// Base keys come first in mirror order, then added keys in insertion order.
std::vector<std::string> RegistryTable::keys_with_vectors() const {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < base_->count(); ++i) {
    if (base_->has_vector(i)) keys.emplace_back(base_->key(i));
  }
  for (const auto& [key, added] : added_) {
    if (added.has_vector) keys.push_back(key);
  }
  return keys;
}

// The lock is held for the whole build, so concurrent callers wait and then share one result. Base
// entries are parsed in parallel into position, then inserted in order followed by the added ones.
std::shared_ptr<const ChunkRegistry> RegistryTable::entries() const {
  std::lock_guard guard(entries_mutex_);
  if (entries_) return entries_;
  std::vector<Json> values(base_->count());
  common::parallel_for(values.size(), 256, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) values[i] = *base_->entry(i);
  });
  auto made = std::make_shared<ChunkRegistry>();
  made->reserve(size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    made->insert({std::string(base_->key(i)), std::move(values[i])});
  }
  for (const auto& [key, added] : added_) made->insert({key, *added.entry});
  entries_ = std::move(made);
  return entries_;
}

// Resetting the cache makes the next entries() rebuild with this key. With note set, the key is
// queued for the journal.
void RegistryTable::insert(const std::string& key, std::shared_ptr<const Json> entry, bool note) {
  const bool has_vector = registry_entry_has_vector(*entry);
  added_.insert({key, Added{std::move(entry), has_vector}});
  {
    std::lock_guard guard(entries_mutex_);
    entries_.reset();
  }
  if (note) changes_.push_back(key);
}

bool RegistryTable::add(const std::string& given_key, Json entry) {
  // The key as a read of the file gives it (bytes that are not UTF-8 are written as U+FFFD).
  const std::string key = common::json_read_back_text(given_key);
  if (contains(key)) return false;
  if (!detail::make_read_back_form(entry)) entry = common::parse_json(common::dump_json(entry));
  insert(key, std::make_shared<const Json>(std::move(entry)), true);
  return true;
}

// --- Journal entries ------------------------------------------------------------------------
// One line of JSON: a list of [key, entry] pairs, in the order they were added.

std::size_t RegistryTable::change_size() const {
  // The outer brackets count 2 bytes. Each pair adds its key's bytes, 8 bytes of brackets, quotes
  // and separators, and its entry's text size.
  std::size_t size = 2;
  for (const std::string& key : changes_)
    size += key.size() + 8 + common::json_text_size(*added_.at(key).entry);
  return size;
}

// Only the queue of keys is cleared; the entries themselves stay in added_.
std::string RegistryTable::take_changes() {
  Json list = Json::array();
  for (const std::string& key : changes_) list.push_back(Json::array({key, *added_.at(key).entry}));
  changes_.clear();
  return common::dump_json(list, common::JsonStyle::OneLine);
}

// A key already present is skipped, so replaying entries that were already written whole, or
// replaying twice, changes nothing. note stays false so that replayed entries are not journaled
// again.
void RegistryTable::replay(std::string_view payload, const std::shared_ptr<const void>&) {
  static constexpr std::string_view WHAT = "the chunk registry";
  const auto bad = [] { return common::damaged_journal_entry(WHAT); };
  Json list = common::parse_journal_list(payload, WHAT);
  for (Json& pair : list) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) throw bad();
    const std::string key = pair[0].get<std::string>();
    if (contains(key)) continue;
    insert(key, std::make_shared<const Json>(std::move(pair[1])), false);
  }
}

// --- Writing the file whole ---------------------------------------------------------------

void RegistryTable::write_file(const std::filesystem::path& file) const {
  struct Item {
    std::string_view key;
    std::optional<std::size_t> base;  // copied from the file
    std::shared_ptr<const Json> entry;
    bool has_vector = false;
  };
  std::vector<Item> items;
  items.reserve(size());
  for (std::size_t i = 0; i < base_->count(); ++i) {
    Item item{base_->key(i), i, nullptr, base_->has_vector(i)};
    // A non-canonical base's text cannot be copied by range, so its entry is parsed now and
    // formatted like an added one.
    if (!base_->canonical()) item.entry = base_->entry(i);
    items.push_back(std::move(item));
  }
  for (const auto& [key, added] : added_)
    items.push_back({key, std::nullopt, added.entry, added.has_vector});

  // The member's text, then where its value begins within it.
  std::vector<std::uint64_t> lengths(items.size());
  std::vector<std::uint64_t> value_at(items.size());
  // The separator is written before start, so each length covers only the member. The first member
  // follows "{" with "\n  " and each later one follows ",\n  ".
  const auto item_text = [&](std::string& out, std::size_t index) {
    const Item& item = items[index];
    out += index == 0 ? "\n  " : ",\n  ";
    const std::size_t start = out.size();
    if (!item.entry) {
      base_->append_item(out, *item.base);
    } else {
      common::append_json_member(out, std::string(item.key), *item.entry, true);
      // The member writer puts its own line break first: keep the member alone.
      out.erase(start, 3);
    }
    lengths[index] = out.size() - start;
    std::string key_text;
    common::append_json_string(key_text, item.key);
    // The value starts after the quoted key and the 2 bytes of ": ".
    value_at[index] = key_text.size() + 2;  // the key, then ": "
  };
  common::write_file_atomic(file, [&](const common::TextSink& sink) {
    if (items.empty()) {
      sink("{}");
      return;
    }
    common::stream_pieces(items.size(), item_text, sink, "{", "\n}");
  });

  // If the written file cannot be identified, no mirror is written, and the next open reads the
  // file through from_file.
  const std::optional<common::FileIdentity> written = common::regular_file_identity(file);
  if (!written) return;
  std::vector<MirrorEntry> mirrored(items.size());
  // The offsets replay the streamed layout. The first member starts at 1+3 = 4. If its length is
  // 20, it spans 4..24 and the second member starts at 24+4 = 28.
  std::uint64_t at = 1;  // after "{"
  for (std::size_t i = 0; i < items.size(); ++i) {
    at += i == 0 ? 3 : 4;
    mirrored[i] =
        MirrorEntry{items[i].key, items[i].has_vector, at, at + value_at[i], at + lengths[i]};
    at += lengths[i];
  }
  // Flagged canonical, because these ranges tile the file exactly as this writer laid it out, so
  // the next write may copy them.
  common::write_mirror(file, *written, common::MirrorKind::Objects, MIRROR_VERSION,
                       common::MIRROR_CANONICAL,
                       [&](const common::TextSink& sink) { write_body(mirrored, sink); });
}

}  // namespace nurvex::coding::store
