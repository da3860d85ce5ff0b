/*
 * Turns raw reads of store files into a StoreFileRead and writes JSON values back. Reading goes
 * through common::read_regular_file and interpret_store_file. That gives a missing file a default
 * result, throws IoError for an unreadable one, and catches the parser's UTF-8 and syntax errors
 * as damaged kinds. The strict variant turns damage into CorruptFileError, and writing renders
 * indented JSON through write_file_atomic.
 */
#include "coding/store/store_files.hpp"

#include <string>

#include "common/errors.hpp"
#include "common/files.hpp"

namespace nurvex::coding::store::detail {

StoreFileRead read_store_file(const std::filesystem::path& path) {
  return interpret_store_file(path, common::read_regular_file(path));
}

StoreFileRead read_store_file_strict(const std::filesystem::path& path) {
  return interpret_store_file_strict(path, common::read_regular_file(path));
}

StoreFileRead interpret_store_file(const std::filesystem::path& path,
                                   const common::ReadResult& read) {
  if (!read.bytes) {
    // A default StoreFileRead has kind Missing; every other read failure throws.
    if (read.failure == common::ReadFailure::Missing) return {};
    throw IoError("cannot read " + path.string());
  }
  try {
    return {StoreFileRead::Kind::Value, common::parse_json(*read.bytes)};
  } catch (const NotUtf8Error&) {
    return {StoreFileRead::Kind::NotUtf8, Json()};
  } catch (const JsonSyntaxError&) {
    return {StoreFileRead::Kind::NotJson, Json()};
  }
}

StoreFileRead interpret_store_file_strict(const std::filesystem::path& path,
                                          const common::ReadResult& read_result) {
  // The lenient reading is reused, so Missing and IoError behave alike in both.
  StoreFileRead read = interpret_store_file(path, read_result);
  if (read.kind == StoreFileRead::Kind::NotUtf8) {
    throw CorruptFileError(path.string() + " is not UTF-8");
  }
  if (read.kind == StoreFileRead::Kind::NotJson) {
    throw CorruptFileError(path.string() + " does not hold valid JSON");
  }
  return read;
}

void write_store_file_text(const Json& value, const common::TextSink& sink) {
  common::write_json(value, common::JsonStyle::Indented, sink);
}

void write_store_file(const std::filesystem::path& path, const Json& value) {
  common::write_file_atomic(
      path, [&value](const common::TextSink& sink) { write_store_file_text(value, sink); });
}

}  // namespace nurvex::coding::store::detail
