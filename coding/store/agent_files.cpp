// Per-agent files: agents/<safe agent id>/{file_contexts,coding_sessions,settings}.json.
#include <string>
#include <system_error>

#include "coding/store/coding_context_store.hpp"
#include "coding/store/store_files.hpp"
#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/paths.hpp"
#include "common/time.hpp"

namespace nurvex::coding::store {

namespace fs = std::filesystem;

namespace {

bool is_known_data_type(std::string_view data_type) {
  return data_type == "file_contexts" || data_type == "coding_sessions";
}

}  // namespace

fs::path CodingContextStore::_get_agent_path(std::string_view agent_id) const {
  const std::string name = common::safe_agent_id(agent_id);
  return name.empty() ? agents_path_ : agents_path_ / name;
}

void CodingContextStore::_ensure_agent(std::string_view agent_id) {
  const fs::path dir = _get_agent_path(agent_id);
  std::error_code ec;
  fs::create_directory(dir, ec);  // never the parents: agents/ is the constructor's
  if (!fs::is_directory(dir)) {
    throw IoError("cannot create agent directory " + dir.string() +
                  (ec ? ": " + ec.message() : std::string(": not a directory")));
  }
  Json settings = Json::object();
  settings["created_at"] = common::now_local_iso();
  const std::string empty_list = common::dump_json(Json::array());
  common::create_file_if_absent(dir / "file_contexts.json", empty_list);
  common::create_file_if_absent(dir / "coding_sessions.json", empty_list);
  common::create_file_if_absent(dir / "settings.json", common::dump_json(settings));
}

fs::path CodingContextStore::agent_file(std::string_view agent_id, std::string_view data_type) {
  if (!is_known_data_type(data_type)) {
    throw InvalidInputError("unknown agent data type: " + std::string(data_type));
  }
  _ensure_agent(agent_id);
  return _get_agent_path(agent_id) / (std::string(data_type) + ".json");
}

Json CodingContextStore::_load_agent_data(std::string_view agent_id, std::string_view data_type) {
  std::lock_guard guard(lock_);
  const fs::path path = agent_file(agent_id, data_type);
  detail::StoreFileRead read = detail::read_store_file_strict(path);
  if (read.kind == detail::StoreFileRead::Kind::Missing) return Json::array();
  // Never reset a damaged file to an empty list: it would throw the agent's data away.
  if (!read.value.is_array()) {
    throw CorruptFileError(path.string() + " does not hold a list of records");
  }
  for (const Json& record : read.value) {
    if (!record.is_object()) {
      throw CorruptFileError(path.string() + " holds an element that is not a record");
    }
  }
  return std::move(read.value);
}

void CodingContextStore::_save_agent_data(std::string_view agent_id, std::string_view data_type,
                                          const Json& data) {
  std::lock_guard guard(lock_);
  detail::write_store_file(agent_file(agent_id, data_type), data);
}

}  // namespace nurvex::coding::store
