/*
 * Stores and loads content-addressed JSON objects. write_object serialises a value to one line,
 * names it by the SHA-256 hex of those bytes and writes it atomically to objects/<2 digits>/<62
 * digits>. read_object accepts only a 64-digit lower-case id, rehashes the bytes it reads and
 * parses them, so a file changed on disk is reported and never used. remove_dead_writers_objects
 * sweeps the two-digit subfolders for the temporaries of dead writers.
 */
#include "nurvex/object_store/object_files.hpp"

#include <string>
#include <system_error>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/hash.hpp"
#include "common/store_folders.hpp"

namespace nurvex::object_store::detail {

namespace {

std::filesystem::path object_path(const std::filesystem::path& objects_dir, std::string_view id) {
  // read_object checks the id first and write_object passes a SHA-256 hex digest, so the two
  // substrings are 2 and 62 digits.
  return objects_dir / std::string(id.substr(0, 2)) / std::string(id.substr(2));
}

}  // namespace

bool is_object_id(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    // Upper case is refused so that one object can never be named by two spellings of its id.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string write_object(const std::filesystem::path& objects_dir, const Json& value) {
  const std::string bytes = common::dump_json(value, common::JsonStyle::OneLine);
  const std::string id = common::sha256_hex(bytes);
  const std::filesystem::path path = object_path(objects_dir, id);
  // An intact object never changes; a damaged copy is replaced.
  const common::ReadResult existing = common::read_regular_file(path);
  // Equal bytes mean an intact copy, so nothing is written; a missing, unreadable or different
  // file falls through and is rewritten.
  if (existing.bytes && *existing.bytes == bytes) return id;
  if (const int error = common::make_folder(path.parent_path(), true)) {
    throw IoError("cannot create directory " + path.parent_path().string() + ": " +
                  std::generic_category().message(error));
  }
  // A writer killed in this folder may have left this very object half written: a long-running
  // process that swept the store once still clears what was left since, where it writes.
  common::remove_dead_writers_temporaries(path.parent_path());
  common::write_file_atomic(path, bytes);
  return id;
}

void remove_dead_writers_objects(const std::filesystem::path& objects_dir) {
  for (const common::FolderEntry& entry : common::list_folder(objects_dir)) {
    // Only the two-digit subfolders hold object temporaries; plain files directly in objects are
    // left alone.
    if (entry.kind == common::FolderEntry::Kind::Folder) {
      common::remove_dead_writers_temporaries(objects_dir / entry.name);
    }
  }
}

Json read_object(const std::filesystem::path& objects_dir, std::string_view id) {
  if (!is_object_id(id)) throw InvalidInputError("not an object id: " + std::string(id));
  const std::filesystem::path path = object_path(objects_dir, id);
  const common::ReadResult read = common::read_regular_file(path);
  if (!read.bytes) {
    throw CorruptFileError("snapshot object " + std::string(id) + " is missing or unreadable");
  }
  // The hash is checked before parsing, so content that was changed is reported as such even when
  // it is still valid JSON.
  if (common::sha256_hex(*read.bytes) != id) {
    throw CorruptFileError("snapshot object " + std::string(id) +
                           " does not match its content (changed on disk)");
  }
  Json value;
  try {
    value = common::parse_json(*read.bytes);
  } catch (const Error& e) {
    // A parse error becomes CorruptFileError, so callers see one error kind for any damaged
    // object.
    throw CorruptFileError("snapshot object " + std::string(id) + " is not JSON: " + e.what());
  }
  if (!value.is_object()) {
    throw CorruptFileError("snapshot object " + std::string(id) + " is not a JSON object");
  }
  return value;
}

}  // namespace nurvex::object_store::detail
