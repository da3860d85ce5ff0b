// list_dir: the fixed upper folders, the agents folder and the four record folders.
#include <functional>
#include <iterator>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/python.hpp"
#include "common/text.hpp"
#include "common/virtual_path.hpp"
#include "conversation/vfs/local_file_system.hpp"
#include "conversation/vfs/memory_file_name.hpp"

namespace nurvex::conversation::vfs {

namespace {

// The five roots listed for an empty path, each as a folder whose path is just its name; list_dir
// branches on these same names.
constexpr const char* ROOT_FOLDERS[] = {"context", "documents", "checkpoints", "logs", "agents"};

// --- Reading one record; each throws for a value that cannot make a node -------------------

const Json& as_record(const Json& record) {
  if (!record.is_object()) throw InvalidInputError("a listed record is not an object");
  return record;
}

// {created}: the creation time cut to 19 characters with ":" made "-" and "/" escaped, so that
// it stays one part of the path; "unknown" when empty.
std::string created_part(const Json& record) {
  // A missing created_at gives empty text, which ends up as "unknown". A non-text value takes its
  // text form before being cut.
  const Json* created = common::find_member(record, "created_at");
  std::string text = created ? common::text_form(*created) : std::string();
  text = name_safe_time(common::replace_all(common::cp_prefix(text, 19), ":", "-"));
  return text.empty() ? "unknown" : text;
}

// A non-text id takes its text form, and a missing one becomes "unknown", which then also shows in
// the node name.
std::string item_id(const Json& record) {
  const Json* id = common::find_member(record, "id");
  return id ? common::text_form(*id) : "unknown";
}

// {id8}, the prefix by which the store finds an item, or the whole id when that prefix begins
// another item's id too: it would read no item, or another one.
std::string name_id(const std::string& id, const std::unordered_set<std::string>& whole_ids) {
  // whole_ids comes from whole_id_names, so only ids the store reports as sharing a prefix keep
  // their full length in names.
  return whole_ids.contains(id) ? id : common::cp_prefix(id, memory_store::MIN_ID_PREFIX);
}

// The creation time as a node date: none for a missing or null value, a text as it is.
std::optional<std::string> creation_date(const Json& record) {
  // A creation time that is neither null nor text throws here, which drops that record in
  // records_to_nodes.
  const Json* created = common::find_member(record, "created_at");
  if (created == nullptr || created->is_null()) return std::nullopt;
  if (!created->is_string()) throw InvalidInputError("a creation time is not a text");
  return created->get<std::string>();
}

const std::string& text_value(const Json& value, const char* what) {
  if (!value.is_string()) throw InvalidInputError(std::string(what) + " is not a text");
  return value.get_ref<const std::string&>();
}

// A node size: integers as they are, fractional numbers cut to their whole part.
std::int64_t size_value(const Json& value) {
  // Booleans count as 1 or 0, and a fraction loses its part after the point, so 12.7 gives 12. Any
  // other type throws.
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return common::py_int(value.get<double>());
  throw InvalidInputError("a size is not a number");
}

// The length of the text form of record[key], or of the fallback when the key is absent.
std::int64_t text_form_length(const Json& record, const char* key, const Json& fallback) {
  const Json* value = common::find_member(record, key);
  // The fallback applies only when the key is absent; a present null value is measured by its own
  // text form.
  return static_cast<std::int64_t>(common::cp_length(common::text_form(value ? *value : fallback)));
}

// Converts each record with make_node; a record that throws is left out.
Json records_to_nodes(const Json& records, const std::function<Json(const Json&)>& make_node) {
  // A non-list result fails the whole listing, while an Error or a JSON type error raised for one
  // record drops only that record.
  if (!records.is_array()) throw InvalidInputError("the memory store did not give a list");
  Json nodes = Json::array();
  for (const Json& record : records) {
    try {
      nodes.push_back(make_node(as_record(record)));
    } catch (const Error&) {
    } catch (const nlohmann::json::exception&) {
    }
  }
  return nodes;
}

// Adds exactly one slash and does not trim, so base_path must not end in "/".
std::string join_path(std::string_view base_path, std::string_view name) {
  std::string path(base_path);
  path += '/';
  path += name;
  return path;
}

}  // namespace

// An empty or all-slash path lists the five roots. Otherwise the first part picks the root and the
// second part, if any, the folder; deeper parts are ignored. For a record root without a folder,
// its fixed subfolders are listed. With a folder, the store listing is capped by the kind's
// LIST_LIMIT, passed through whole_id_names, and converted by that kind's converter. An unknown
// root gives an empty list.
Json LocalFileSystem::list_dir(std::string_view agent_id, std::string_view path) {
  Json nodes = Json::array();
  // Each subfolder node takes parent/name as its path.
  auto add_folders = [&](std::string_view parent, const auto& names) {
    for (const char* name : names) nodes.push_back(_create_node(name, true, join_path(parent, name)));
  };
  if (common::trim_slashes(path).empty()) {
    for (const char* name : ROOT_FOLDERS) nodes.push_back(_create_node(name, true, name));
    return nodes;
  }
  const common::VirtualPath parsed = common::parse_virtual_path(path);
  const std::string& root = parsed.root;
  // A bare root such as "context" has a single part, so it lists subfolders rather than records.
  const bool has_folder = parsed.parts.size() >= 2;
  const std::string folder = has_folder ? parsed.parts[1] : std::string();
  const std::string base_path = root + "/" + folder;

  if (root == "context") {
    if (!has_folder) {
      add_folders("context", memory_store::MEMORY_TYPES);
      return nodes;
    }
    const Json memories =
        store_.list_memories(agent_id, {.memory_type = folder, .limit = LIST_LIMIT_MEMORIES});
    return _memories_to_nodes(memories, base_path,
                              whole_id_names(memory_store::ItemKind::Memory, agent_id, memories));
  }
  if (root == "documents") {
    if (!has_folder) {
      add_folders("documents", memory_store::DOCUMENT_FOLDERS);
      return nodes;
    }
    const Json documents = store_.list_documents(agent_id, folder, LIST_LIMIT_DOCUMENTS);
    return _documents_to_nodes(
        documents, base_path,
        whole_id_names(memory_store::ItemKind::Document, agent_id, documents));
  }
  if (root == "checkpoints") {
    if (!has_folder) {
      add_folders("checkpoints", memory_store::CHECKPOINT_FOLDERS);
      return nodes;
    }
    const Json checkpoints = store_.list_checkpoints(agent_id, folder, LIST_LIMIT_CHECKPOINTS);
    return _checkpoints_to_nodes(
        checkpoints, base_path,
        whole_id_names(memory_store::ItemKind::Checkpoint, agent_id, checkpoints));
  }
  if (root == "logs") {
    if (!has_folder) {
      add_folders("logs", memory_store::LOG_FOLDERS);
      return nodes;
    }
    const Json logs = store_.list_logs(agent_id, folder, LIST_LIMIT_LOGS);
    return _logs_to_nodes(logs, base_path,
                          whole_id_names(memory_store::ItemKind::Log, agent_id, logs));
  }
  if (root == "agents") {
    if (!has_folder) {
      // Each agent id must be text; unlike record lists, one bad id throws out of the whole
      // listing.
      const Json agents = store_.list_agents();
      if (!agents.is_array()) throw InvalidInputError("the memory store did not give a list");
      for (const Json& agent : agents) {
        const std::string& name = text_value(agent, "an agent id");
        nodes.push_back(_create_node(name, true, "agents/" + name));
      }
      return nodes;
    }
    // Any agent folder lists the same two nodes without asking the store whether the agent exists.
    // The stats node has size 0, no date and content type "json".
    nodes.push_back(_create_node("context", true, "agents/" + folder + "/context"));
    nodes.push_back(_create_node("stats", false, "agents/" + folder + "/stats.json", 0,
                                 std::nullopt, "json"));
    return nodes;
  }
  return nodes;
}

// Only string ids of object records are collected; other records are skipped here but still
// converted later. When no id is collected, the store is not called and no name gets the whole id.
std::unordered_set<std::string> LocalFileSystem::whole_id_names(memory_store::ItemKind kind,
                                                                std::string_view agent_id,
                                                                const Json& records) const {
  std::vector<std::string> ids;
  if (records.is_array()) {
    for (const Json& record : records) {
      const Json* id = record.is_object() ? common::find_member(record, "id") : nullptr;
      if (id != nullptr && id->is_string()) ids.push_back(id->get<std::string>());
    }
  }
  if (ids.empty()) return {};
  std::vector<std::string> shared = store_.ids_sharing_prefix(kind, agent_id, ids);
  return {std::make_move_iterator(shared.begin()), std::make_move_iterator(shared.end())};
}

// The name uses the creation part and the short or whole id. The size is the code-point length of
// a truthy content, otherwise of lossless_restatement, and 0 when both are absent. The node keeps
// the full id whatever the name shows.
Json LocalFileSystem::_memories_to_nodes(const Json& memories, std::string_view base_path,
                                         const std::unordered_set<std::string>& whole_ids) const {
  return records_to_nodes(memories, [&](const Json& memory) {
    const std::string id = item_id(memory);
    const std::string name =
        created_part(memory) + "_" + memory_name_id(name_id(id, whole_ids)) + ".json";
    const Json* content = common::find_member(memory, "content");
    const std::int64_t size =
        content && common::truthy(*content)
            ? static_cast<std::int64_t>(common::cp_length(common::text_form(*content)))
            : text_form_length(memory, "lossless_restatement", "");
    return _create_node(name, false, join_path(base_path, name), size, creation_date(memory),
                        "json", id);
  });
}

// A filename, when present, must be text and becomes the name as it is; otherwise the name is
// "Doc_" plus the id and ".md". A missing size_bytes gives 0 and a missing content_type gives
// "markdown".
Json LocalFileSystem::_documents_to_nodes(const Json& documents, std::string_view base_path,
                                          const std::unordered_set<std::string>& whole_ids) const {
  return records_to_nodes(documents, [&](const Json& document) {
    const std::string id = item_id(document);
    const Json* filename = common::find_member(document, "filename");
    const std::string name =
        filename ? text_value(*filename, "a file name") : "Doc_" + name_id(id, whole_ids) + ".md";
    const Json* size = common::find_member(document, "size_bytes");
    const Json* content_type = common::find_member(document, "content_type");
    return _create_node(name, false, join_path(base_path, name), size ? size_value(*size) : 0,
                        creation_date(document),
                        content_type ? text_value(*content_type, "a content type") : "markdown",
                        id);
  });
}

// The size is the length of the metadata's text form, or of an empty object's text form when
// metadata is absent.
Json LocalFileSystem::_checkpoints_to_nodes(
    const Json& checkpoints, std::string_view base_path,
    const std::unordered_set<std::string>& whole_ids) const {
  return records_to_nodes(checkpoints, [&](const Json& checkpoint) {
    const std::string id = item_id(checkpoint);
    const std::string name =
        "Checkpoint_" + created_part(checkpoint) + "_" + name_id(id, whole_ids) + ".json";
    return _create_node(name, false, join_path(base_path, name),
                        text_form_length(checkpoint, "metadata", Json::object()),
                        creation_date(checkpoint), "json", id);
  });
}

// Log names end in ".txt", the size measures the details' text form, and the content type is
// "text".
Json LocalFileSystem::_logs_to_nodes(const Json& logs, std::string_view base_path,
                                     const std::unordered_set<std::string>& whole_ids) const {
  return records_to_nodes(logs, [&](const Json& log) {
    const std::string id = item_id(log);
    const std::string name = "Log_" + created_part(log) + "_" + name_id(id, whole_ids) + ".txt";
    return _create_node(name, false, join_path(base_path, name),
                        text_form_length(log, "details", Json::object()), creation_date(log),
                        "text", id);
  });
}

}  // namespace nurvex::conversation::vfs
