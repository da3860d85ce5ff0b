/*
 * Reads typed members from stored records. A member that is absent gets a default, and one of the
 * wrong kind throws CorruptFileError. Numbers are added and compared as int64 when both fit and as
 * doubles otherwise, and hit_rate builds its percentage on these helpers. The file also checks
 * that data is a list of objects, finds a record by its normalised path, and tells a record's
 * freshness by hashing its source on disk.
 */
#include "coding/store/record_values.hpp"

#include <cstdint>
#include <string>

#include "coding/store/file_records.hpp"
#include "common/errors.hpp"
#include "common/json_int64.hpp"
#include "common/paths.hpp"
#include "common/python.hpp"

namespace nurvex::coding::store::detail {

namespace {

[[noreturn]] void wrong_kind(std::string_view key, std::string_view expected) {
  throw CorruptFileError("stored member \"" + std::string(key) + "\" is not " +
                         std::string(expected));
}

// A static empty list lets list_or_empty return a reference for an absent member.
const Json& empty_list() {
  static const Json empty = Json::array();
  return empty;
}

}  // namespace

std::string text_or(const Json& obj, std::string_view key, std::string_view fallback) {
  const Json* value = common::find_key(obj, key);
  if (value == nullptr) return std::string(fallback);
  if (!value->is_string()) wrong_kind(key, "text");
  return value->get<std::string>();
}

Json number_or_zero(const Json& obj, std::string_view key) {
  const Json* value = common::find_key(obj, key);
  if (value == nullptr) return 0;
  // Booleans are checked before is_number because they do not count as numbers: true reads as 1
  // and false as 0.
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (!value->is_number()) wrong_kind(key, "a number");
  return *value;
}

const Json& list_or_empty(const Json& obj, std::string_view key) {
  const Json* value = common::find_key(obj, key);
  if (value == nullptr) return empty_list();
  if (!value->is_array()) wrong_kind(key, "a list");
  return *value;
}

Json value_or(const Json& obj, std::string_view key, const Json& fallback) {
  // Unlike the other readers, no kind is checked here, and the value found is returned as a copy.
  const Json* value = common::find_key(obj, key);
  return value == nullptr ? fallback : *value;
}

double as_double(const Json& number) {
  if (number.is_number_integer()) {
    // Unsigned integers are read as uint64, so a value above the int64 maximum does not turn
    // negative.
    return number.is_number_unsigned() ? static_cast<double>(number.get<std::uint64_t>())
                                       : static_cast<double>(number.get<std::int64_t>());
  }
  return number.get<double>();
}

// Integers that fit int64 add up as integers (1 + 1 is 2, not 2.0).
void add_number(Json& total, const Json& number) {
  const auto left = common::json_int64(total);
  const auto right = common::json_int64(number);
  if (left && right) {
    std::int64_t sum = 0;
    // On overflow (for example int64 max plus 1), or when either side is not an int64 such as 1.5,
    // the sum falls through to doubles.
    if (!__builtin_add_overflow(*left, *right, &sum)) {
      total = sum;
      return;
    }
  }
  total = as_double(total) + as_double(number);
}

bool number_greater(const Json& a, const Json& b) {
  const auto left = common::json_int64(a);
  const auto right = common::json_int64(b);
  if (left && right) return *left > *right;
  return as_double(a) > as_double(b);
}

Json hit_rate(const Json& hits, const Json& misses) {
  Json total = hits;
  add_number(total, misses);
  // The negated test also rejects NaN, so a total of zero never divides. For example, 3 hits and 1
  // miss give 75.
  if (!(as_double(total) > 0)) return 0;
  return common::py_round(as_double(hits) / as_double(total) * 100, 2);
}

const char* records_fault(const Json& data) {
  // The message describes the first fault found, and an empty list passes.
  if (!data.is_array()) return "does not hold a list of records";
  for (const Json& record : data) {
    if (!record.is_object()) return "holds an element that is not a record";
  }
  return nullptr;
}

std::string record_path_key(const Json& record) {
  return common::normalize_path(text_or(record, "file_path"));
}

std::ptrdiff_t find_record(const Json& records, const std::string& key) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Every record's path is normalised on each call. A non-text file_path before the match
    // throws.
    if (record_path_key(records[i]) == key) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

Json chunk_hash_ids(const Json& record) {
  Json ids = Json::array();
  for (const Json& chunk : list_or_empty(record, "chunks")) {
    const Json* id = common::find_key(chunk, "hash_id");
    // Absent or falsy ids are skipped, and kept ids keep their JSON kind.
    if (id != nullptr && common::truthy(*id)) ids.push_back(*id);
  }
  return ids;
}

std::string freshness_of(const std::string& normalised_path, const Json& record,
                         const ReadableSources& readable) {
  // Content written by path is its own source: nothing on disk can make it stale or missing.
  if (written_by_path(record)) return "fresh";
  // With no readable source, an Unreadable hash or any exception, the answer is "unknown". A
  // stored content_hash that is not text reads as "stale".
  try {
    std::optional<common::OpenedFile> source = open_readable_source(readable, normalised_path);
    if (!source) return "unknown";
    const common::FileHash hash = common::file_content_hash(*source);
    switch (hash.status) {
      case common::FileHash::Status::Missing:
        return "missing";
      case common::FileHash::Status::Unreadable:
        return "unknown";
      case common::FileHash::Status::Ok: {
        const Json* stored = common::find_key(record, "content_hash");
        const bool equal = stored != nullptr && stored->is_string() &&
                           stored->get<std::string>() == hash.hex;
        return equal ? "fresh" : "stale";
      }
    }
  } catch (const std::exception&) {
    // Reading or hashing failed: freshness cannot be told.
  }
  return "unknown";
}

Json incremented_access_count(const Json& record) {
  // An absent count starts at 0, so the first increment gives 1.
  Json count = number_or_zero(record, "access_count");
  add_number(count, 1);
  // In the form a read of the file gives: a count that is not negative reads as unsigned.
  if (count.is_number_integer() && !count.is_number_unsigned() && count.get<std::int64_t>() >= 0) {
    count = count.get<std::uint64_t>();
  }
  return count;
}

}  // namespace nurvex::coding::store::detail
