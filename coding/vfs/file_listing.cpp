// The files folder: one folder per language with its file count, and the cached files of one
// language.
#include <map>
#include <string>

#include "coding/vfs/coding_file_system.hpp"
#include "coding/vfs/record_fields.hpp"
#include "common/text.hpp"

namespace nurvex::coding::vfs {

Json CodingFileSystem::_list_files(std::string_view agent_id, const std::vector<std::string>& parts) {
  const auto records = store_.load_agent_snapshot(agent_id, "file_contexts");
  Json nodes = Json::array();
  if (parts.size() == 1) {
    // A record whose language is not text cannot name a folder: it is left out rather than
    // keeping every other file from being listed. std::map orders UTF-8 by code point.
    std::map<std::string, std::size_t> counts;
    for (const Json& record : *records) {
      const auto language = record.find("language");
      if (language != record.end() && language->is_string()) ++counts[language->get<std::string>()];
    }
    for (const auto& [language, count] : counts) {
      nodes.push_back(
          _node(language + " (" + std::to_string(count) + ")", true, "files/" + language));
    }
    if (nodes.empty()) nodes.push_back(_node("(empty)", true, "files"));
    return nodes;
  }
  if (parts.size() != 2) return nodes;
  const std::string& language = parts[1];
  Json selected = Json::array();
  for (const Json& record : *records) {
    const auto stored = record.find("language");
    if (stored != record.end() && stored->is_string() && stored->get<std::string>() == language) {
      selected.push_back(record);
    }
  }
  return _contexts_to_nodes(selected, "files/" + language);
}

Json CodingFileSystem::_contexts_to_nodes(const Json& contexts, std::string_view base_path) {
  Json nodes = Json::array();
  for (const Json& record : contexts) {
    try {
      const std::string file_name = detail::text_member(record, "file_name", "unknown");
      const bool has_id = record.is_object() && record.contains("id");
      const std::string id = detail::text_member(record, "id", "unknown");
      std::optional<std::string> date;
      const Json last_access = detail::member_or(record, "last_accessed_at", nullptr);
      if (last_access.is_string() && !last_access.get<std::string>().empty()) {
        date = last_access.get<std::string>();
      } else if (const Json created = detail::member_or(record, "created_at", nullptr);
                 !created.is_null()) {
        date = detail::text_member(record, "created_at", "");
      }
      const Json language = detail::member_or(record, "language", nullptr);
      if (!language.is_string()) continue;  // cannot fill the node's content type
      nodes.push_back(_node(file_name, false,
                            std::string(base_path) + "/" + common::cp_prefix(id, 8) + "_" + file_name,
                            detail::integer_member(record, "size_bytes"), date,
                            language.get<std::string>(),
                            has_id ? std::optional<std::string>(id) : std::nullopt,
                            language.get<std::string>(), detail::integer_member(record, "line_count"),
                            detail::integer_member(record, "token_estimate")));
    } catch (const std::exception&) {
      // A record whose values do not fit a node is left out of the listing.
    }
  }
  return nodes;
}

}  // namespace nurvex::coding::vfs
