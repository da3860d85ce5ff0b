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

void put_file_record(Json& records, const std::string& key, Json&& members, const Json& written,
                     const std::string& new_id, const std::string& now) {
  auto& member_list = members.get_ref<Json::object_t&>();
  const std::ptrdiff_t found = find_record(records, key);
  if (found >= 0) {
    Json& record = records[static_cast<std::size_t>(found)];
    const Json access_count = incremented_access_count(record);
    for (auto& [name, value] : member_list) record[name] = std::move(value);
    record["access_count"] = access_count;
    if (written.empty()) {
      // Indexed again: the chunks describe the file now, not the content written before.
      for (const char* name : WRITTEN_CONTENT_KEYS) record.erase(name);
    }
    for (const auto& [name, value] : written.items()) record[name] = value;
    return;
  }
  // Built with room for every member: growing an object copies its members (the chunks).
  Json record = Json::object();
  auto& fields = record.get_ref<Json::object_t&>();
  fields.reserve(member_list.size() + 3 + written.size());
  for (auto& [name, value] : member_list) fields.emplace_back(name, std::move(value));
  record["id"] = new_id;
  record["created_at"] = now;
  record["access_count"] = 1u;  // as a read of the file gives it
  for (const auto& [name, value] : written.items()) record[name] = value;
  records.push_back(std::move(record));
}

}  // namespace nurvex::coding::store::detail
