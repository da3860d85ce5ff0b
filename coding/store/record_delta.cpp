/*
 * Computes and applies the change between two JSON record objects. record_delta walks the members
 * of `after` against those of `before` in order. A changed "chunks" array becomes one splice, a
 * long ASCII text becomes text edits, and any other changed or new member is set whole.
 * apply_record_delta checks every edit and the splice, and builds the edited texts, before it
 * writes anything, so a delta that does not fit throws with the record unchanged.
 */
#include "coding/store/record_delta.hpp"

#include <algorithm>
#include <iterator>

#include "common/errors.hpp"

namespace nurvex::coding::store::detail {

namespace {

// Text members shorter than this are set whole.
constexpr std::size_t EDITED_FROM = 1024;
// The most tokens of a text member an edit may remove or insert before it is set whole.
constexpr std::size_t EDITED_TOKENS = 512;

// The stretch of `after` that differs from `before`, its equal ends left out.
RecordDelta::ChunkSplice splice_between(const Json& before, const Json& after) {
  const auto& old_chunks = before.get_ref<const Json::array_t&>();
  const auto& new_chunks = after.get_ref<const Json::array_t&>();
  const std::size_t shorter = std::min(old_chunks.size(), new_chunks.size());
  std::size_t head = 0;
  while (head < shorter && old_chunks[head] == new_chunks[head]) ++head;
  std::size_t tail = 0;
  // The bound `shorter - head` keeps the equal tail from overlapping the equal head: before
  // [a,b,c] and after [a,c] give head 1, then tail 1, so at 1, removed 1 and nothing inserted.
  while (tail < shorter - head &&
         old_chunks[old_chunks.size() - 1 - tail] == new_chunks[new_chunks.size() - 1 - tail]) {
    ++tail;
  }
  RecordDelta::ChunkSplice splice;
  splice.at = head;
  splice.removed = old_chunks.size() - head - tail;
  auto& inserted = splice.inserted.get_ref<Json::array_t&>();
  inserted.assign(new_chunks.begin() + static_cast<std::ptrdiff_t>(head),
                  new_chunks.end() - static_cast<std::ptrdiff_t>(tail));
  return splice;
}

std::optional<std::vector<common::TextEdit>> edits_between(const Json& before, const Json& after) {
  if (!before.is_string() || !after.is_string()) return std::nullopt;
  const std::string& old_text = before.get_ref<const std::string&>();
  const std::string& new_text = after.get_ref<const std::string&>();
  // Short or non-ASCII texts give nullopt, so the caller sets the member whole.
  if (old_text.size() < EDITED_FROM || !common::is_ascii(old_text) || !common::is_ascii(new_text)) {
    return std::nullopt;
  }
  // EDITED_TOKENS caps how much the edits may remove or insert, and the result of text_edits is
  // returned as it is.
  return common::text_edits(old_text, new_text, EDITED_TOKENS);
}

}  // namespace

std::optional<RecordDelta> record_delta(const Json& before, const Json& after) {
  if (!before.is_object() || !after.is_object()) return std::nullopt;
  const auto& old_members = before.get_ref<const Json::object_t&>();
  const auto& new_members = after.get_ref<const Json::object_t&>();
  // A patch keeps the members in place and adds new ones last: `after` must begin with the
  // members of `before`, in their order.
  if (new_members.size() < old_members.size()) return std::nullopt;
  RecordDelta delta;
  auto old_member = old_members.begin();
  // Members of `after` past the last one of `before` are new and fall through to be set whole.
  for (const auto& [name, value] : new_members) {
    if (old_member != old_members.end()) {
      const auto& [old_name, old_value] = *old_member++;
      // A member of `before` that stands elsewhere in `after` can't be expressed as a patch.
      if (old_name != name) return std::nullopt;
      if (old_value == value) continue;
      // A splice is made only when both values are arrays; any other change to "chunks" is set
      // whole.
      if (name == "chunks" && old_value.is_array() && value.is_array()) {
        delta.chunks = splice_between(old_value, value);
        continue;
      }
      if (auto edits = edits_between(old_value, value)) {
        delta.edits.emplace_back(name, std::move(*edits));
        continue;
      }
    }
    // Reached for new members and for changed members that were neither spliced nor edited.
    delta.members[name] = value;
  }
  return delta;
}

void apply_record_delta(Json& record, const RecordDelta& delta) {
  if (!record.is_object()) throw InvalidInputError("a record changed in part is an object");
  // Everything is checked, and the edited texts made, before the record changes.
  std::vector<std::pair<Json*, std::string>> edited;
  for (const auto& [name, edits] : delta.edits) {
    const auto found = record.find(name);
    if (found == record.end() || !found->is_string() ||
        !common::is_ascii(found->get_ref<const std::string&>())) {
      throw InvalidInputError("the text to edit is not in the record");
    }
    for (const common::TextEdit& edit : edits) {
      if (!common::is_ascii(edit.inserted)) throw InvalidInputError("a text edit is not ASCII");
    }
    // The edited text is kept with a pointer to its member and is written only after every check
    // has passed.
    edited.emplace_back(&*found,
                        common::apply_text_edits(found->get_ref<const std::string&>(), edits));
  }
  Json* chunks = nullptr;
  if (delta.chunks) {
    const auto found = record.find("chunks");
    chunks = found != record.end() ? &*found : nullptr;
    // Comparing `removed` with size minus `at`, rather than at + removed with size, can't
    // overflow: `at` was checked not to exceed the size just before.
    if (chunks == nullptr || !chunks->is_array() || delta.chunks->at > chunks->size() ||
        delta.chunks->removed > chunks->size() - delta.chunks->at) {
      throw InvalidInputError("the chunks to replace are not in the record");
    }
  }
  if (chunks) {
    auto& list = chunks->get_ref<Json::array_t&>();
    const auto first = list.begin() + static_cast<std::ptrdiff_t>(delta.chunks->at);
    const auto& inserted = delta.chunks->inserted.get_ref<const Json::array_t&>();
    // erase returns the position after the removed stretch, and the inserted chunks go there: the
    // place the removed ones held.
    const auto kept = list.erase(first, first + static_cast<std::ptrdiff_t>(delta.chunks->removed));
    list.insert(kept, inserted.begin(), inserted.end());
  }
  // Edited texts are written before the members are set, so a member the delta also sets ends with
  // the delta's value.
  for (auto& [member, text] : edited) *member = std::move(text);
  for (const auto& [name, value] : delta.members.items()) record[name] = value;
}

}  // namespace nurvex::coding::store::detail
