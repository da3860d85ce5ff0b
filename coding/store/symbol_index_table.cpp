/*
 * Keeps the symbol index as a shared immutable snapshot plus JSON change records not yet made on
 * it. update, remove and clear build records and pass them to add, which queues them for the index
 * and, when noted, for the journal. index() loads the base index through read_ if needed, then
 * makes the queued records on a fresh copy. replay checks a journal payload and queues it without
 * noting it again, and write_file writes the fully made index and its mirror.
 */
#include "coding/store/symbol_index_table.hpp"

#include <utility>

#include "coding/store/held_formats.hpp"
#include "common/errors.hpp"
#include "common/file_identity.hpp"
#include "common/files.hpp"
#include "common/journal.hpp"
#include "common/python.hpp"

namespace nurvex::coding::store {

namespace {

constexpr std::string_view SYMBOL_INDEX = "the symbol index";

// Assumes every item is a string; make checks this before calling it.
std::vector<std::string> texts_of(const common::Json& list) {
  std::vector<std::string> texts;
  for (const common::Json& item : list) texts.push_back(item.get<std::string>());
  return texts;
}

// Makes one change on the index; CorruptFileError when it is not a change this table notes.
void make(SymbolIndex& index, const common::Json& change) {
  const auto bad = [] { return common::damaged_journal_entry(SYMBOL_INDEX); };
  const auto texts = [&](const common::Json* list) {
    if (list == nullptr || !list->is_array()) throw bad();
    for (const common::Json& item : *list) {
      if (!item.is_string()) throw bad();
    }
    return texts_of(*list);
  };
  if (!change.is_object()) throw bad();
  // The keys are checked in this order, so a record holding both "update" and "remove" is an
  // update.
  if (const common::Json* path = common::find_key(change, "update")) {
    if (!path->is_string()) throw bad();
    const std::vector<std::string> symbols = texts(common::find_key(change, "symbols"));
    // Removing and then adding makes this a replace. Say a.py is listed under f and g, and the
    // update gives [g, h]: f loses a.py (and is dropped if that was its only path), a.py moves to
    // the end of g's paths, and h comes last.
    index.remove_paths({path->get<std::string>()});
    index.add_path(path->get<std::string>(), symbols);
  } else if (const common::Json* paths = common::find_key(change, "remove")) {
    index.remove_paths(texts(paths));
  } else if (common::find_key(change, "clear")) {
    index.clear();
  } else {
    throw bad();
  }
}

}  // namespace

SymbolIndexTable::SymbolIndexTable() : index_(std::make_shared<const SymbolIndex>()) {}

SymbolIndexTable::SymbolIndexTable(SymbolIndex index)
    : index_(std::make_shared<const SymbolIndex>(std::move(index))) {}

// index_ stays null until the first call to index().
SymbolIndexTable::SymbolIndexTable(std::function<std::shared_ptr<const SymbolIndex>()> read)
    : read_(std::move(read)) {}

std::shared_ptr<SymbolIndexTable> SymbolIndexTable::copy() const {
  // The copy shares the current index pointer and copies the pending records, so each copy makes
  // them on its own.
  auto copied = std::make_shared<SymbolIndexTable>();
  std::lock_guard guard(mutex_);
  copied->index_ = index_;
  copied->read_ = read_;
  copied->unmade_ = unmade_;
  copied->noted_ = noted_;
  return copied;
}

std::shared_ptr<const SymbolIndex> SymbolIndexTable::index() const {
  std::lock_guard guard(mutex_);
  if (!index_) {
    index_ = read_();
    // read_ is called at most once, and clearing it releases what it holds.
    read_ = nullptr;
  }
  if (!unmade_.empty()) {
    // The changes are made on a copy, so anyone still holding the old pointer sees it unchanged.
    auto made = std::make_shared<SymbolIndex>(*index_);
    for (const common::Json& change : unmade_) make(*made, change);
    index_ = std::move(made);
    unmade_.clear();
  }
  return index_;
}

void SymbolIndexTable::add(common::Json change, bool note) {
  {
    std::lock_guard guard(mutex_);
    // The change is copied here and moved into noted_ after, so both lists hold it.
    unmade_.push_back(change);
  }
  if (note) noted_.push_back(std::move(change));
}

void SymbolIndexTable::update(const std::string& key, const std::vector<std::string>& symbols) {
  common::Json list = common::Json::array();
  // As a read of the file gives them back.
  for (const std::string& symbol : symbols) list.push_back(common::json_read_back_text(symbol));
  add(common::Json{{"update", common::json_read_back_text(key)}, {"symbols", std::move(list)}},
      true);
}

void SymbolIndexTable::remove(const std::vector<std::string>& keys) {
  common::Json list = common::Json::array();
  for (const std::string& key : keys) list.push_back(common::json_read_back_text(key));
  add(common::Json{{"remove", std::move(list)}}, true);
}

void SymbolIndexTable::clear() { add(common::Json{{"clear", true}}, true); }

std::size_t SymbolIndexTable::change_size() const {
  // Two for the brackets plus each change's text and two more. For example, changes of 30 and 40
  // characters give 2 + 32 + 42 = 76.
  std::size_t size = 2;
  for (const common::Json& change : noted_) size += common::json_text_size(change) + 2;
  return size;
}

std::string SymbolIndexTable::take_changes() {
  common::Json list(noted_);
  noted_.clear();
  return common::dump_json(list, common::JsonStyle::OneLine);
}

void SymbolIndexTable::replay(std::string_view payload, const std::shared_ptr<const void>&) {
  common::Json list = common::parse_journal_list(payload, SYMBOL_INDEX);
  // Checked on a scratch index first: a damaged entry changes nothing.
  SymbolIndex scratch;
  for (const common::Json& change : list) make(scratch, change);
  // With note set to false, replayed changes already in the journal are not noted again.
  for (common::Json& change : list) add(std::move(change), false);
}

void SymbolIndexTable::write_file(const std::filesystem::path& file) const {
  // index() makes any pending changes first, so the file holds all of them.
  const std::shared_ptr<const SymbolIndex> whole = index();
  common::write_file_atomic(
      file, [&](const common::TextSink& sink) { detail::write_index_file(*whole, sink); });
  // The mirror is written only when the new file's identity can be read.
  if (const auto written = common::file_identity(file)) detail::write_index_mirror(file, *written);
}

}  // namespace nurvex::coding::store
