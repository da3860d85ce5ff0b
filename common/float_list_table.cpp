#include "common/float_list_table.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "common/binary_layout.hpp"
#include "common/compensated_sum.hpp"
#include "common/errors.hpp"
#include "common/file_ranges.hpp"
#include "common/files.hpp"
#include "common/journal.hpp"
#include "common/json.hpp"
#include "common/json_items.hpp"
#include "common/mapped_file.hpp"
#include "common/mirror_file.hpp"
#include "common/mirror_ranges.hpp"
#include "common/parallel_for.hpp"
#include "common/parallel_text.hpp"
#include "common/text.hpp"

namespace nurvex::common {

namespace {

// The mirror body:
//   u64 count, u64 slot count (a power of two, or 0 without items)
//   count entries of 48 bytes: u64 name offset, u32 name size, u32 list size, u64 list offset,
//                              u64 text begin, u64 text end (the item's bytes in the file),
//                              f64 the list's Euclidean norm
//   slots: u32 each, the entry's index + 1 (0: empty), placed by FNV-1a of the name
//   names, then zeros up to a multiple of 8, then the lists as doubles
constexpr std::size_t BODY_HEAD = 16;
constexpr std::size_t ENTRY_SIZE = 48;

using binary::padded;
using binary::slot_count_for;

// One item of a mirror being written: its name, list and where its text lies in the file.
struct MirrorItem {
  std::string_view name;
  std::span<const double> values;
  std::uint64_t text_begin = 0;
  std::uint64_t text_end = 0;
};

// The mirror body of the items, in order, handed to the sink in parts.
void write_body(const std::vector<MirrorItem>& items, const TextSink& sink) {
  const std::uint64_t slots = slot_count_for(items.size());
  std::uint64_t names_size = 0;
  for (const MirrorItem& item : items) names_size += item.name.size();
  const std::uint64_t names_at = BODY_HEAD + ENTRY_SIZE * items.size() + 4 * slots;
  const std::uint64_t lists_at = padded(names_at + names_size);

  std::string part;
  binary::put(part, static_cast<std::uint64_t>(items.size()));
  binary::put(part, slots);
  // The norms are worked out once here, on several threads, instead of by every search.
  std::vector<double> norms(items.size());
  parallel_for(items.size(), 1024, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) norms[i] = euclidean_norm(items[i].values);
  });
  std::uint64_t name_offset = names_at;
  std::uint64_t list_offset = lists_at;
  for (std::size_t n = 0; n < items.size(); ++n) {
    const MirrorItem& item = items[n];
    binary::put(part, name_offset);
    binary::put(part, static_cast<std::uint32_t>(item.name.size()));
    binary::put(part, static_cast<std::uint32_t>(item.values.size()));
    binary::put(part, list_offset);
    binary::put(part, item.text_begin);
    binary::put(part, item.text_end);
    binary::put(part, norms[n]);
    name_offset += item.name.size();
    list_offset += 8 * item.values.size();
    if (part.size() >= (1u << 20)) sink(part), part.clear();
  }
  const std::vector<std::uint32_t> table =
      binary::name_slots(items.size(), [&](std::size_t i) { return items[i].name; });
  part.append(reinterpret_cast<const char*>(table.data()), 4 * table.size());
  sink(part);
  part.clear();
  for (const MirrorItem& item : items) {
    part.append(item.name);
    if (part.size() >= (1u << 20)) sink(part), part.clear();
  }
  part.append(lists_at - (names_at + names_size), '\0');
  sink(part);
  for (const MirrorItem& item : items) {
    sink(std::string_view(reinterpret_cast<const char*>(item.values.data()),
                          8 * item.values.size()));
  }
}

}  // namespace

// The mirror body as read: checked once for bounds, then read without further checks.
class FloatListTable::Base {
 public:
  static std::shared_ptr<const Base> empty() {
    static const auto none =
        std::make_shared<const Base>(nullptr, std::string_view(), std::nullopt, true);
    return none;
  }

  // The body of a mirror of the file's version `identity` (whose text is our writer's when
  // canonical); nullptr when the body is not well formed.
  static std::shared_ptr<const Base> read(std::shared_ptr<const void> owner, std::string_view body,
                                          const FileIdentity& identity, bool canonical) {
    auto base = std::make_shared<Base>(std::move(owner), body, identity, canonical);
    if (!base->well_formed()) return nullptr;
    return base;
  }

  Base(std::shared_ptr<const void> owner, std::string_view body,
       std::optional<FileIdentity> identity, bool canonical)
      : owner_(std::move(owner)), body_(body), identity_(identity), canonical_(canonical) {
    if (body_.size() >= BODY_HEAD) {
      count_ = binary::get<std::uint64_t>(body_.data());
      slots_ = binary::get<std::uint64_t>(body_.data() + 8);
    }
  }

  std::size_t count() const { return count_; }
  void populate() const {
    std::call_once(populated_, [this] { populate_pages(body_); });
  }
  // The version of the file whose items' texts lie where text() says, when they can be copied.
  std::optional<FileIdentity> copyable_from() const {
    return canonical_ ? identity_ : std::nullopt;
  }
  std::string_view name(std::size_t i) const {
    const char* entry = entry_at(i);
    return body_.substr(binary::get<std::uint64_t>(entry), binary::get<std::uint32_t>(entry + 8));
  }
  FloatList list(std::size_t i, const std::shared_ptr<const Base>& self) const {
    const char* entry = entry_at(i);
    const auto* data =
        reinterpret_cast<const double*>(body_.data() + binary::get<std::uint64_t>(entry + 16));
    return FloatList{data, binary::get<std::uint32_t>(entry + 12), self,
                     binary::get<double>(entry + 40)};
  }
  TextRange text(std::size_t i) const {
    const char* entry = entry_at(i);
    return {binary::get<std::uint64_t>(entry + 24), binary::get<std::uint64_t>(entry + 32)};
  }
  std::optional<std::size_t> find(std::string_view name) const {
    if (slots_ == 0) return std::nullopt;  // the empty table has no body to point into
    const std::int64_t index = binary::find_name(slot_table(), slots_, name,
                                                 [this](std::size_t i) { return this->name(i); });
    if (index < 0) return std::nullopt;
    return static_cast<std::size_t>(index);
  }

 private:
  const char* entry_at(std::size_t i) const { return body_.data() + BODY_HEAD + ENTRY_SIZE * i; }
  const char* slot_table() const { return body_.data() + BODY_HEAD + ENTRY_SIZE * count_; }

  bool well_formed() const {
    if (body_.empty()) return true;  // the empty table
    if (body_.size() < BODY_HEAD) return false;
    if (count_ > (body_.size() - BODY_HEAD) / ENTRY_SIZE) return false;
    if (slots_ != slot_count_for(count_)) return false;
    const std::uint64_t table_end = BODY_HEAD + ENTRY_SIZE * count_ + 4 * slots_;
    if (table_end > body_.size()) return false;
    if (reinterpret_cast<std::uintptr_t>(body_.data()) % 8 != 0) return false;
    const bool in_bounds = parallel_all(count_, 16384, [&](std::size_t i) {
      const char* entry = entry_at(i);
      const auto name_at = binary::get<std::uint64_t>(entry);
      const auto name_size = binary::get<std::uint32_t>(entry + 8);
      const auto list_size = binary::get<std::uint32_t>(entry + 12);
      const auto list_at = binary::get<std::uint64_t>(entry + 16);
      return name_at >= table_end && name_at <= body_.size() &&
             name_size <= body_.size() - name_at && list_at % 8 == 0 && list_at <= body_.size() &&
             8 * static_cast<std::uint64_t>(list_size) <= body_.size() - list_at;
    });
    if (!in_bounds) return false;
    if (!binary::name_slots_valid(slot_table(), slots_, count_) ||
        !binary::every_name_found(slot_table(), slots_, count_,
                                  [this](std::size_t i) { return name(i); })) {
      return false;
    }
    // Only the texts of a file our writer made are copied: those must lie where it put them.
    return !canonical_ || (identity_ && ranges_tile(
                                            count_, [this](std::size_t i) { return text(i); },
                                            static_cast<std::uint64_t>(identity_->size),
                                            item_layout(true, JsonStyle::OneLine)));
  }

  std::shared_ptr<const void> owner_;
  std::string_view body_;
  mutable std::once_flag populated_;
  std::optional<FileIdentity> identity_;
  bool canonical_;
  std::uint64_t count_ = 0;
  std::uint64_t slots_ = 0;
};

FloatList FloatList::of(std::shared_ptr<const std::vector<double>> list) {
  const double* data = list->data();
  const std::size_t size = list->size();
  return FloatList{data, size, std::move(list)};
}

FloatListTable::FloatListTable() : base_(Base::empty()) {}

FloatListTable::FloatListTable(std::shared_ptr<const Base> base) : base_(std::move(base)) {}

std::shared_ptr<FloatListTable> FloatListTable::from_mirror(const std::filesystem::path& file,
                                                            const FileIdentity& identity) {
  std::optional<Mirror> mirror = open_mirror(file, identity, MirrorKind::FloatLists, MIRROR_VERSION);
  if (!mirror) return nullptr;
  auto base = Base::read(mirror->file, mirror->body, identity,
                         (mirror->flags & MIRROR_CANONICAL) != 0);
  if (!base) return nullptr;
  return std::shared_ptr<FloatListTable>(new FloatListTable(std::move(base)));
}

namespace {

// The list a parsed value stands for, or nullopt when it is not a list of numbers.
std::optional<std::vector<double>> list_of(const Json& value, const FloatListRules& rules) {
  if (!value.is_array()) return std::nullopt;
  std::vector<double> list;
  list.reserve(value.size());
  for (const Json& element : value) {
    if (element.is_number()) {
      list.push_back(element.get<double>());
    } else if (rules.booleans_are_numbers && element.is_boolean()) {
      list.push_back(element.get<bool>() ? 1.0 : 0.0);
    } else {
      return std::nullopt;
    }
  }
  return list;
}

CorruptFileError not_a_list(const std::string& name) {
  return CorruptFileError("vector of '" + name + "' is not a list of numbers");
}

// A name read straight from the text stands as it is only when the whole-file parser would read
// it the same way: valid UTF-8 without control characters.
bool plain_name(std::string_view name) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return is_valid_utf8(name);
}

struct ParsedItems {
  std::vector<std::string> names;
  std::vector<std::vector<double>> lists;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> texts;  // {0, 0}: not copyable
};

// The lists of a whole-file parse (the path for anything the item split does not take).
ParsedItems parse_whole(std::string_view text, const FloatListRules& rules) {
  const Json root = parse_json(text);
  ParsedItems parsed;
  if (root.is_null()) return parsed;
  if (!root.is_object()) throw CorruptFileError("the file does not hold a JSON object");
  for (const auto& [name, value] : root.items()) {
    std::optional<std::vector<double>> list = list_of(value, rules);
    if (!list) throw not_a_list(name);
    parsed.names.push_back(name);
    parsed.lists.push_back(std::move(*list));
    parsed.texts.emplace_back(0, 0);
  }
  return parsed;
}

ParsedItems parse_items(std::string_view text, const FloatListRules& rules) {
  const std::optional<JsonItems> split = split_json_items(text, JsonStyle::OneLine);
  if (!split || !split->object) return parse_whole(text, rules);
  const std::vector<JsonItem>& items = split->items;
  std::vector<std::optional<std::vector<double>>> lists(items.size());
  std::vector<std::uint8_t> bad(items.size(), 0);
  parallel_for(items.size(), 256, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (!plain_name(items[i].key)) {
        bad[i] = 1;
        continue;
      }
      try {
        lists[i] = list_of(parse_json(text.substr(items[i].value, items[i].end - items[i].value)),
                           rules);
        if (!lists[i]) bad[i] = 1;
      } catch (const Error&) {
        bad[i] = 1;
      }
    }
  });
  // Anything odd: the whole-file parse gives the exact error (or reads what the split missed).
  if (std::find(bad.begin(), bad.end(), 1) != bad.end()) return parse_whole(text, rules);

  ParsedItems parsed;
  std::unordered_map<std::string_view, std::size_t> first;  // a repeated name keeps its first place
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto [at, fresh] = first.emplace(items[i].key, parsed.names.size());
    if (!fresh) {
      parsed.lists[at->second] = std::move(*lists[i]);
      parsed.texts[at->second] = {0, 0};
      continue;
    }
    parsed.names.push_back(items[i].key);
    parsed.lists.push_back(std::move(*lists[i]));
    parsed.texts.emplace_back(items[i].begin, items[i].end);
  }
  return parsed;
}

}  // namespace

std::shared_ptr<FloatListTable> FloatListTable::from_file(const std::filesystem::path& file,
                                                          const FileIdentity& identity,
                                                          const FloatListRules& rules) {
  const std::shared_ptr<const MappedFile> mapped = MappedFile::open(file);
  if (!mapped) throw IoError("cannot read " + file.string() + ": it is gone");
  if (mapped->identity() != identity) throw IoError("cannot read " + file.string() + ": it changed");
  const ParsedItems parsed = parse_items(mapped->bytes(), rules);

  std::vector<MirrorItem> items(parsed.names.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i] = MirrorItem{parsed.names[i], parsed.lists[i], parsed.texts[i].first,
                          parsed.texts[i].second};
  }
  // Whether the file's text is what our writer makes is not known: the first write formats
  // every list afresh.
  const TextSource body = [&](const TextSink& sink) { write_body(items, sink); };
  write_mirror(file, identity, MirrorKind::FloatLists, MIRROR_VERSION, 0, body);
  if (auto table = from_mirror(file, identity)) return table;
  // No mirror could be written: the table holds its body in memory.
  auto owned = std::make_shared<std::string>(whole_text(body));
  const std::string_view bytes = *owned;
  return std::shared_ptr<FloatListTable>(
      new FloatListTable(Base::read(std::move(owned), bytes, identity, false)));
}

std::shared_ptr<FloatListTable> FloatListTable::copy() const {
  return std::make_shared<FloatListTable>(*this);
}

std::size_t FloatListTable::size() const {
  return base_->count() - erased_count_ + added_.size();
}

std::optional<std::size_t> FloatListTable::live_base_index(std::string_view name) const {
  const std::optional<std::size_t> index = base_->find(name);
  if (!index || base_erased(*index)) return std::nullopt;
  return index;
}

bool FloatListTable::contains(std::string_view name) const {
  return live_base_index(name) || added_.find(name) != nullptr;
}

std::optional<FloatList> FloatListTable::find(std::string_view name) const {
  if (const std::optional<std::size_t> index = live_base_index(name)) {
    if (const auto replaced = replaced_.find(*index); replaced != replaced_.end()) {
      return replaced->second;
    }
    return base_->list(*index, base_);
  }
  const FloatList* added = added_.find(name);
  if (added == nullptr) return std::nullopt;
  return *added;
}

void FloatListTable::populate() const { base_->populate(); }

std::vector<std::string_view> FloatListTable::changed_list_runs() const {
  // As addresses: lists of unrelated allocations are ordered and measured apart.
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> lists;
  lists.reserve(replaced_.size() + added_.size());
  const auto note = [&lists](const FloatList& list) {
    const auto begin = reinterpret_cast<std::uintptr_t>(list.data);
    if (list.size > 0) lists.emplace_back(begin, begin + 8 * list.size);
  };
  for (const auto& [index, list] : replaced_) note(list);
  added_.for_each([&](std::string_view, const FloatList& list) { note(list); });
  std::sort(lists.begin(), lists.end());
  // Lists a journal holds lie one after another: nearby ones are taken as one run.
  constexpr std::uintptr_t JOIN_WITHIN = 64 << 10;
  std::vector<std::string_view> runs;
  for (std::size_t n = 0; n < lists.size();) {
    auto [begin, end] = lists[n];
    for (++n; n < lists.size() && lists[n].first <= end + JOIN_WITHIN; ++n) {
      end = std::max(end, lists[n].second);
    }
    runs.emplace_back(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
  }
  return runs;
}

std::optional<FloatList> FloatListTable::front() const {
  for (std::size_t i = 0; i < base_->count(); ++i) {
    if (base_erased(i)) continue;
    const auto replaced = replaced_.find(i);
    return replaced != replaced_.end() ? replaced->second : base_->list(i, base_);
  }
  const FloatList* first_added = added_.front();
  if (first_added == nullptr) return std::nullopt;
  return *first_added;
}

void FloatListTable::for_each(
    const std::function<void(std::string_view name, const FloatList& list)>& visit) const {
  for (std::size_t i = 0; i < base_->count(); ++i) {
    if (base_erased(i)) continue;
    const auto replaced = replaced_.find(i);
    visit(base_->name(i), replaced != replaced_.end() ? replaced->second : base_->list(i, base_));
  }
  added_.for_each(visit);
}

std::size_t FloatListTable::count_held(std::span<const std::string_view> names) const {
  // A mark per item of the base, set by whichever thread meets its name first.
  const std::unique_ptr<std::atomic<std::uint8_t>[]> held(new std::atomic<std::uint8_t>[base_->count()]());
  std::mutex added_lock;
  std::unordered_set<std::string_view> added_held;
  parallel_for(names.size(), 4096, [&](std::size_t begin, std::size_t end) {
    std::vector<std::string_view> added_here;
    for (std::size_t n = begin; n < end; ++n) {
      if (const std::optional<std::size_t> index = live_base_index(names[n])) {
        held[*index].store(1, std::memory_order_relaxed);
      } else if (!added_.empty() && added_.find(names[n]) != nullptr) {
        added_here.push_back(names[n]);
      }
    }
    const std::lock_guard lock(added_lock);
    added_held.insert(added_here.begin(), added_here.end());
  });
  std::size_t count = added_held.size();
  for (std::size_t i = 0; i < base_->count(); ++i) count += held[i].load(std::memory_order_relaxed);
  return count;
}

std::vector<std::string> FloatListTable::names_where(
    const std::function<bool(std::string_view name)>& pick) const {
  // Each range's names apart, joined in order.
  constexpr std::size_t RANGE = 16384;
  std::vector<std::vector<std::string>> picked((base_->count() + RANGE - 1) / RANGE);
  parallel_for(picked.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      for (std::size_t i = r * RANGE; i < std::min(base_->count(), (r + 1) * RANGE); ++i) {
        if (!base_erased(i) && pick(base_->name(i))) picked[r].emplace_back(base_->name(i));
      }
    }
  });
  std::vector<std::string> names;
  for (std::vector<std::string>& range : picked) {
    for (std::string& name : range) names.push_back(std::move(name));
  }
  added_.for_each([&](std::string_view name, const FloatList&) {
    if (pick(name)) names.emplace_back(name);
  });
  return names;
}

void FloatListTable::put(const std::string& given_name, FloatList list) {
  std::string name = json_read_back_text(given_name);
  set_list(name, list);
  changes_.push_back(Change{false, std::move(name), std::move(list)});
}

bool FloatListTable::erase(const std::string& given_name) {
  std::string name = json_read_back_text(given_name);
  if (!remove(name)) return false;
  changes_.push_back(Change{true, std::move(name), {}});
  return true;
}

void FloatListTable::set_list(std::string_view name, FloatList list) {
  if (const std::optional<std::size_t> index = live_base_index(name)) {
    replaced_[*index] = std::move(list);
  } else {
    added_.insert_or_assign(name, std::move(list));
  }
}

bool FloatListTable::remove(std::string_view name) {
  if (const std::optional<std::size_t> index = live_base_index(name)) {
    if (erased_.empty()) erased_.assign(base_->count(), 0);
    erased_[*index] = 1;
    ++erased_count_;
    replaced_.erase(*index);
    return true;
  }
  return added_.erase(name);
}

// --- Journal entries ------------------------------------------------------------------------
// Each change: u32 kind (1 put, 2 erase), u32 name size, u64 list size, the name and zeros up to
// a multiple of 8, then the list as doubles. Entries start 8-byte aligned in the journal, so the
// doubles stay aligned in its mapping.

namespace {

constexpr std::uint32_t PUT = 1;
constexpr std::uint32_t ERASE = 2;
constexpr std::size_t CHANGE_HEAD = 16;

}  // namespace

std::size_t FloatListTable::change_size() const {
  std::size_t size = 0;
  for (const Change& change : changes_) {
    size += CHANGE_HEAD + padded(change.name.size()) + 8 * change.list.size;
  }
  return size;
}

std::string FloatListTable::take_changes() {
  std::string payload;
  payload.reserve(change_size());
  for (const Change& change : changes_) {
    binary::put(payload, change.erase ? ERASE : PUT);
    binary::put(payload, static_cast<std::uint32_t>(change.name.size()));
    binary::put(payload, static_cast<std::uint64_t>(change.erase ? 0 : change.list.size));
    payload.append(change.name);
    payload.append(padded(change.name.size()) - change.name.size(), '\0');
    payload.append(reinterpret_cast<const char*>(change.list.data), 8 * change.list.size);
  }
  changes_.clear();
  return payload;
}

void FloatListTable::replay(std::string_view payload, const std::shared_ptr<const void>& owner) {
  const auto bad = [] { return damaged_journal_entry("a vector file"); };
  if (reinterpret_cast<std::uintptr_t>(payload.data()) % 8 != 0) throw bad();
  std::size_t at = 0;
  while (at < payload.size()) {
    if (payload.size() - at < CHANGE_HEAD) throw bad();
    const auto kind = binary::get<std::uint32_t>(payload.data() + at);
    const auto name_size = binary::get<std::uint32_t>(payload.data() + at + 4);
    const auto list_size = binary::get<std::uint64_t>(payload.data() + at + 8);
    at += CHANGE_HEAD;
    if (payload.size() - at < padded(name_size)) throw bad();
    // Names were written as they read back, so they are taken as they stand; what a journal
    // holds is written already, so nothing is noted for it.
    const std::string_view name = payload.substr(at, name_size);
    at += padded(name_size);
    if (kind == ERASE && list_size == 0) {
      remove(name);
    } else if (kind == PUT && (payload.size() - at) / 8 >= list_size) {
      set_list(name, FloatList{reinterpret_cast<const double*>(payload.data() + at), list_size, owner});
      at += 8 * list_size;
    } else {
      throw bad();
    }
  }
}

// --- Writing the file whole ---------------------------------------------------------------

namespace {

// Whether the text is the item of that name as our writer makes it: "name": [...].
bool is_item_text(std::string_view text, std::string_view name) {
  std::string head;
  append_json_string(head, name);
  head += ": [";
  return text.size() > head.size() && text.substr(0, head.size()) == head && text.back() == ']';
}

}  // namespace

void FloatListTable::write_file(const std::filesystem::path& file) const {
  // The items in order; an unchanged base item's text is copied when the file is still the one
  // it lies in and was written by our writer.
  struct Item {
    std::string_view name;
    FloatList list;
    std::optional<TextRange> old_text;
  };
  std::vector<Item> items;
  items.reserve(size());
  const std::optional<FileIdentity> copyable = base_->copyable_from();
  const FileRanges old(file, copyable.value_or(ABSENT_FILE));
  const bool copy = copyable && old.usable();
  for (std::size_t i = 0; i < base_->count(); ++i) {
    if (base_erased(i)) continue;
    const auto replaced = replaced_.find(i);
    if (replaced != replaced_.end()) {
      items.push_back({base_->name(i), replaced->second, std::nullopt});
      continue;
    }
    Item item{base_->name(i), base_->list(i, base_), std::nullopt};
    if (copy) item.old_text = base_->text(i);
    items.push_back(std::move(item));
  }
  added_.for_each([&](std::string_view name, const FloatList& list) {
    items.push_back({name, list, std::nullopt});
  });

  // Each item's text length, noted as it is made, gives where it lies in the new file.
  std::vector<std::uint64_t> lengths(items.size());
  const auto item_text = [&](std::string& out, std::size_t index) {
    if (index > 0) out += ", ";
    const std::size_t start = out.size();
    const Item& item = items[index];
    if (item.old_text) {
      old.append(out, item.old_text->begin, item.old_text->end);
      if (!is_item_text(std::string_view(out).substr(start), item.name)) {
        throw MirrorMismatchError("the mirror of " + file.string() + " names text that is not '" +
                                  std::string(item.name) + "'");
      }
    } else {
      append_json_string(out, item.name);
      out += ": [";
      append_json_float_list(out, item.list.values());
      out.push_back(']');
    }
    lengths[index] = out.size() - start;
  };
  write_file_atomic(file, [&](const TextSink& sink) {
    if (items.empty()) {
      sink("{}");
      return;
    }
    stream_pieces(items.size(), item_text, sink, "{", "}");
  });

  const std::optional<FileIdentity> written = regular_file_identity(file);
  if (!written) return;
  std::vector<MirrorItem> mirrored(items.size());
  std::uint64_t at = 1;  // after "{"
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) at += 2;
    mirrored[i] = MirrorItem{items[i].name, items[i].list.values(), at, at + lengths[i]};
    at += lengths[i];
  }
  write_mirror(file, *written, MirrorKind::FloatLists, MIRROR_VERSION, MIRROR_CANONICAL,
               [&](const TextSink& sink) { write_body(mirrored, sink); });
}

}  // namespace nurvex::common
