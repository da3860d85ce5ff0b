// Statistics, folder view and export operations handed on to the store or the folder view.
#include "conversation/context/context_manager.hpp"

namespace nurvex::conversation::context {

Json ContextManager::get_agent_stats(std::string_view agent_id) {
  return store_->get_agent_stats(agent_id);
}

Json ContextManager::list_dir(std::string_view agent_id, std::string_view path) {
  Json nodes = fs_->list_dir(agent_id, path);
  const std::size_t count = nodes.size();
  Json result = Json::object();
  result["status"] = "OK";
  result["path"] = path;
  result["nodes"] = std::move(nodes);
  result["count"] = count;
  return result;
}

Json ContextManager::read_file(std::string_view agent_id, std::string_view path) {
  std::optional<Json> file = fs_->read_file(agent_id, path);
  // The file's members are moved in, with room made for them first: its content may be large.
  Json result = common::object_with_room(2 + (file ? file->size() : 0));
  if (!file || file->empty()) {
    result["status"] = "ERROR";
    result["error"] = "File not found";
    return result;
  }
  result["status"] = "OK";
  result["path"] = path;
  // A "status" or "path" of the file replaces the value and keeps the first place.
  for (auto it = file->begin(); it != file->end(); ++it) result[it.key()] = std::move(it.value());
  return result;
}

Json ContextManager::get_folder_stats(std::string_view agent_id) {
  return fs_->get_stats(agent_id);
}

Json ContextManager::export_memories(std::string_view agent_id) {
  return store_->export_memories(agent_id);
}

Json ContextManager::import_memories(std::string_view agent_id, const Json& export_data,
                                     std::string_view merge_mode) {
  return store_->import_memories(agent_id, export_data, merge_mode);
}

}  // namespace nurvex::conversation::context
