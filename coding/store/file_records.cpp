#include "coding/store/file_records.hpp"

#include <cstddef>
#include <utility>

#include "coding/store/record_values.hpp"

namespace nurvex::coding::store::detail {

bool written_by_path(const Json& record) {
  return record.is_object() && record.contains("content");
}

void put_file_record(Json& records, const std::string& key, const Json& members,
                     const Json& written, const std::string& new_id, const std::string& now) {
  put_file_record(records, key, Json(members), written, new_id, now);
}

namespace {

// Makes the members (those of written too) the stored record's: existing ones keep their place,
// new ones go last, the access count goes up; without written members, the record's written
// content goes.
void update_record(Json& record, Json&& members, const Json& written, const Json& access_count) {
  auto& member_list = members.get_ref<Json::object_t&>();
  for (auto& [name, value] : member_list) record[name] = std::move(value);
  record["access_count"] = access_count;
  if (written.empty()) {
    // Indexed again: the chunks describe the file now, not the content written before.
    for (const char* name : WRITTEN_CONTENT_KEYS) record.erase(name);
  }
  for (const auto& [name, value] : written.items()) record[name] = value;
}

bool is_written_content_key(const std::string& name) {
  for (const char* key : WRITTEN_CONTENT_KEYS) {
    if (name == key) return true;
  }
  return false;
}

// The stored record with null in place of each member that update_record replaces or removes:
// the copy leaves out what goes (a file's old chunks), and the members keep their places.
Json kept_members(const Json& stored, const Json& members, const Json& written) {
  if (!stored.is_object()) return stored;
  Json record = Json::object();
  auto& fields = record.get_ref<Json::object_t&>();
  // Room for every member: growing an object copies its members.
  fields.reserve(stored.size() + members.size() + 1);
  for (const auto& [name, value] : stored.get_ref<const Json::object_t&>()) {
    const bool goes = members.contains(name) || written.contains(name) ||
                      (written.empty() && is_written_content_key(name));
    fields.emplace_back(name, goes ? Json() : value);
  }
  return record;
}

// A record of the members with "id" new_id, "created_at" now and an access count of 1.
Json new_record(Json&& members, const Json& written, const std::string& new_id,
                const std::string& now) {
  auto& member_list = members.get_ref<Json::object_t&>();
  // Built with room for every member: growing an object copies its members (the chunks).
  Json record = Json::object();
  auto& fields = record.get_ref<Json::object_t&>();
  fields.reserve(member_list.size() + 3 + written.size());
  for (auto& [name, value] : member_list) fields.emplace_back(name, std::move(value));
  record["id"] = new_id;
  record["created_at"] = now;
  record["access_count"] = 1u;  // as a read of the file gives it
  for (const auto& [name, value] : written.items()) record[name] = value;
  return record;
}

}  // namespace

void put_file_record(Json& records, const std::string& key, Json&& members, const Json& written,
                     const std::string& new_id, const std::string& now) {
  const std::ptrdiff_t found = find_record(records, key);
  if (found >= 0) {
    Json& record = records[static_cast<std::size_t>(found)];
    update_record(record, std::move(members), written, incremented_access_count(record));
    return;
  }
  records.push_back(new_record(std::move(members), written, new_id, now));
}

void put_file_record(RecordTable& records, const std::string& key, Json&& members,
                     const Json& written, const std::string& new_id, const std::string& now,
                     const KeepStored& keep) {
  const std::ptrdiff_t found = records.find(key);
  if (found >= 0) {
    const auto at = static_cast<std::size_t>(found);
    const std::shared_ptr<const Json> stored = records.record(at);
    if (keep) keep(*stored, members);
    Json record = kept_members(*stored, members, written);
    update_record(record, std::move(members), written, incremented_access_count(*stored));
    records.update(at, std::move(record), stored);
    return;
  }
  records.append(new_record(std::move(members), written, new_id, now));
}

std::vector<std::size_t> records_at(const RecordTable& records, const std::string& key) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records.path_key(i) == key) positions.push_back(i);
  }
  return positions;
}

}  // namespace nurvex::coding::store::detail
