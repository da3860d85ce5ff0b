// Per-agent files: agents/<safe agent id>/{file_contexts,coding_sessions,settings}.json.
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "coding/store/coding_context_store.hpp"
#include "coding/store/held_formats.hpp"
#include "coding/store/read_back_form.hpp"
#include "coding/store/readable_records.hpp"
#include "coding/store/record_values.hpp"
#include "coding/store/store_files.hpp"
#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/paths.hpp"
#include "common/store_folders.hpp"
#include "common/time.hpp"

namespace nurvex::coding::store {

namespace fs = std::filesystem;

namespace {

// Only these two types reach a file through agent_file; settings.json is created by _ensure_agent
// but is refused here.
bool is_known_data_type(std::string_view data_type) {
  return data_type == "file_contexts" || data_type == "coding_sessions";
}

}  // namespace

namespace detail {

// A missing file reads as an empty list. Anything records_fault rejects throws CorruptFileError,
// with the fault text after the path, rather than loading.
common::HeldFiles<Json>::Parsed parse_agent_file(const std::filesystem::path& path,
                                                 const common::ReadResult& read) {
  StoreFileRead file = interpret_store_file_strict(path, read);
  if (file.kind == StoreFileRead::Kind::Missing) return {std::make_shared<Json>(Json::array())};
  // A damaged file is an error, never reset to an empty list: that would throw the agent's
  // data away.
  if (const char* fault = records_fault(file.value)) {
    throw CorruptFileError(path.string() + " " + fault);
  }
  return {std::make_shared<Json>(std::move(file.value)), true, false};
}

void write_agent_file(const Json& records, const common::TextSink& sink) {
  write_store_file_text(records, sink);
}

common::JournaledFiles<RecordTable>::Opened read_records_file(
    const std::filesystem::path& path, const std::optional<common::FileIdentity>& identity) {
  // No identity means the file could not be examined, which is an IoError; ABSENT_FILE means there
  // is no file, which reads as an empty table.
  if (!identity) throw IoError("cannot read " + path.string());
  if (*identity == common::ABSENT_FILE) return {std::make_shared<RecordTable>()};
  // Only encoding and syntax failures become CorruptFileError naming the path; any other exception
  // from from_file passes through.
  try {
    return {RecordTable::from_file(path, *identity)};
  } catch (const NotUtf8Error&) {
    throw CorruptFileError(path.string() + " is not UTF-8");
  } catch (const JsonSyntaxError&) {
    throw CorruptFileError(path.string() + " does not hold valid JSON");
  }
}

}  // namespace detail

fs::path CodingContextStore::_get_agent_path(std::string_view agent_id) const {
  const std::string name = common::agent_directory_name(agent_id);
  // An id whose directory name comes out empty maps to agents_path_ itself, the folder that holds
  // every other agent.
  return name.empty() ? agents_path_ : agents_path_ / name;
}

// Creates only the agent's own folder, then each of the three files only if it is absent, so an
// existing agent's data and its first created_at stay as they are.
void CodingContextStore::_ensure_agent(std::string_view agent_id) {
  const fs::path dir = _get_agent_path(agent_id);
  // Never the parents: agents/ is the constructor's.
  if (const int error = common::make_folder(dir)) {
    throw IoError("cannot create agent directory " + dir.string() + ": " +
                  (error == ENOTDIR ? "not a directory" : std::generic_category().message(error)));
  }
  Json settings = Json::object();
  settings["created_at"] = common::now_local_iso();
  const std::string empty_list = common::dump_json(Json::array());
  common::create_file_if_absent(dir / "file_contexts.json", empty_list);
  common::create_file_if_absent(dir / "coding_sessions.json", empty_list);
  common::create_file_if_absent(dir / "settings.json", common::dump_json(settings));
}

fs::path CodingContextStore::agent_file(std::string_view agent_id, std::string_view data_type) {
  // The type is checked before any folder or file is made, so a bad type never creates the agent.
  if (!is_known_data_type(data_type)) {
    throw InvalidInputError("unknown agent data type: " + std::string(data_type));
  }
  // Every lookup, reads included, creates the agent's folder and files when they are missing.
  _ensure_agent(agent_id);
  return _get_agent_path(agent_id) / (std::string(data_type) + ".json");
}

Json CodingContextStore::_load_agent_data(std::string_view agent_id, std::string_view data_type) {
  // Dereferencing the snapshot into a returned Json gives the caller a copy, not the shared value.
  return *load_agent_snapshot(agent_id, data_type);
}

AgentDataSnapshot CodingContextStore::load_agent_snapshot(std::string_view agent_id,
                                                          std::string_view data_type) {
  // The public loaders take lock_ and then call a _locked variant; the _locked ones expect the
  // caller to hold it already.
  common::MutexLock guard(lock_);
  return load_agent_snapshot_locked(agent_id, data_type);
}

AgentDataSnapshot CodingContextStore::load_agent_snapshot_locked(std::string_view agent_id,
                                                                 std::string_view data_type) {
  // file_contexts is served from the record table and every other type from agent_files_;
  // agent_file lets only coding_sessions through here.
  if (data_type == "file_contexts") return load_records_locked(agent_id)->records();
  return agent_files_.load(agent_file(agent_id, data_type));
}

RecordsSnapshot CodingContextStore::load_records(std::string_view agent_id) {
  common::MutexLock guard(lock_);
  return load_records_locked(agent_id);
}

RecordsSnapshot CodingContextStore::load_records_locked(std::string_view agent_id) {
  const fs::path file = agent_file(agent_id, "file_contexts");
  RecordsSnapshot records = record_files_.load(file);
  // Checked on every load, before the snapshot is returned.
  detail::check_readable_records(file, *records);
  return records;
}

bool CodingContextStore::modify_records_locked(std::string_view agent_id,
                                               RecordFiles::Changer change,
                                               RecordFiles::Replay replay) {
  const fs::path file = agent_file(agent_id, "file_contexts");
  // A change reads the file as it is on disk now, which a reader may not have met yet.
  RecordFiles::Changer checked = [file, change = std::move(change)](RecordTable& records) {
    detail::check_readable_records(file, records);
    return change(records);
  };
  // The replay is passed on only when one was given; both overloads return modify's result.
  if (replay) return record_files_.modify(file, std::move(checked), std::move(replay));
  return record_files_.modify(file, std::move(checked));
}

bool CodingContextStore::modify_agent_data_locked(std::string_view agent_id,
                                                  std::string_view data_type,
                                                  Changer<Json> change) {
  return agent_files_.modify(agent_file(agent_id, data_type), std::move(change));
}

bool CodingContextStore::modify_agent_data_locked(std::string_view agent_id,
                                                  std::string_view data_type, Changer<Json> change,
                                                  Replay<Json> replay) {
  return agent_files_.modify(agent_file(agent_id, data_type), std::move(change), std::move(replay));
}

void CodingContextStore::_save_agent_data(std::string_view agent_id, std::string_view data_type,
                                          const Json& data) {
  // Copies the value and continues as the rvalue overload.
  _save_agent_data(agent_id, data_type, Json(data));
}

void CodingContextStore::_save_agent_data(std::string_view agent_id, std::string_view data_type,
                                          Json&& data) {
  // Records nest inside the file's list.
  if (common::json_deeper_than(data, common::MAX_JSON_DEPTH)) {
    throw InvalidInputError("agent data is nested deeper than the file can hold (" +
                            std::to_string(common::MAX_JSON_DEPTH) + " levels)");
  }
  // What a read would give: the value itself unless it would not read back as it is, or
  // would be refused as damaged.
  const bool exact = detail::make_read_back_form(data) && detail::records_fault(data) == nullptr;
  common::MutexLock guard(lock_);
  // Both the store lock and the write lock are held through the write and the flush check.
  const auto write = write_lock_locked();
  // Only a file_contexts value that records_fault accepts becomes a RecordTable. data is moved
  // only on this branch, so the else branch still has the whole value.
  if (data_type == "file_contexts" && detail::records_fault(data) == nullptr) {
    record_files_.replace(agent_file(agent_id, data_type), RecordTable::of(std::move(data)));
  } else {
    // What is not a list of records is written as it is (and read back as damage).
    if (data_type == "file_contexts") record_files_.forget(agent_file(agent_id, data_type));
    agent_files_.replace(agent_file(agent_id, data_type), data, exact);
    if (data_type == "file_contexts") agent_files_.forget(agent_file(agent_id, data_type));
  }
  flush_if_due_locked();
}

}  // namespace nurvex::coding::store
