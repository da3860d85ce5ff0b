// How each of up to ten stored files hangs together with the agent's other stored files:
// imports, importers, calls out and in, external packages, functions no call reaches, and one
// further level of imports on request. Works on the agent's records loaded once.
#include <string>
#include <unordered_set>
#include <vector>

#include "coding/api/coding_api.hpp"
#include "coding/api/error_result.hpp"
#include "coding/api/module_names.hpp"
#include "coding/api/record_fields.hpp"
#include "coding/store/import_scan.hpp"
#include "common/errors.hpp"
#include "common/paths.hpp"
#include "common/python.hpp"
#include "common/regex.hpp"

namespace nurvex::coding::api {

namespace {

constexpr std::size_t MAX_GRAPH_PATHS = 10;

// Attribute calls through a member ("self.store.save(") that a method's own call list misses.
const common::Regex& member_call_expression() {
  static const common::Regex expression(R"(self\.(\w+)\.(\w+)\s*\()");
  return expression;
}

// The "module" of each import record of the record.
std::vector<std::string> modules_imported_by(const Json& record) {
  std::vector<std::string> modules;
  for (const Json& entry : store::file_imports_of(record)) {
    if (const Json* module = detail::find_member(entry, "module"))
      modules.push_back(module->get<std::string>());
  }
  return modules;
}

// The imports of the first record stored at the path.
std::vector<std::string> imports_at(const Json& records, const std::string& normalised) {
  const Json* record = detail::find_record(records, normalised);
  return record == nullptr ? std::vector<std::string>{} : modules_imported_by(*record);
}

// The stored "file_path" ("" when missing) of every record one of whose imports names the
// module as a whole name, in stored order; `imported` holds the imports of each record.
Json importers_of(const Json& records, const std::vector<std::vector<std::string>>& imported,
                  const std::string& module) {
  Json importers = Json::array();
  for (std::size_t i = 0; i < records.size(); ++i) {
    for (const std::string& name : imported[i]) {
      if (!detail::import_names_module(name, module)) continue;
      const Json* path = common::find_key(records[i], "file_path");
      importers.push_back(path == nullptr ? Json("") : *path);
      break;
    }
  }
  return importers;
}

// A package name as a key of the report: a number, boolean or null is written as JSON writes it.
std::string package_key(const Json& name) {
  if (name.is_string()) return name.get<std::string>();
  if (name.is_structured()) throw CorruptFileError("a stored external import is not a name");
  return common::dump_json(name, common::JsonStyle::OneLine);
}

// Outgoing calls of the found record; derived member calls go into a chunk's own "calls"
// list when it has one, so later steps and later paths of the same call see them.
Json outgoing_calls(Json& found) {
  Json entries = Json::array();
  Json* chunks = detail::mutable_list_member(found, "chunks");
  if (chunks == nullptr) return entries;
  for (Json& item : *chunks) {
    detail::object_item(item, "chunk");
    Json* own_calls = detail::mutable_list_member(item, "calls");
    Json local_calls = Json::array();
    Json& calls = own_calls != nullptr ? *own_calls : local_calls;
    if (calls.empty() && detail::is_function_like(item)) {
      const Json start_line = detail::member_or(item, "start_line", 0);
      for (const auto& match :
           member_call_expression().find_iter(detail::text_member(item, "content"))) {
        Json derived = Json::object();
        derived["target"] = match.group(1) + "." + match.group(2);
        derived["line"] = start_line;
        calls.push_back(std::move(derived));
      }
    }
    for (const Json& call_item : calls) {
      const Json& call = detail::object_item(call_item, "call");
      Json entry = Json::object();
      entry["target"] = detail::member_or(call, "target", nullptr);
      entry["from"] = detail::member_or(item, "name", "unknown");
      entry["line"] = detail::member_or(call, "line", 0);
      entry["signature"] = detail::member_or(call, "signature", "");
      entry["parameters_passed"] = detail::member_or(call, "parameters_passed", "");
      entry["return_used_as"] = detail::member_or(call, "return_used_as", "");
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

// Calls of other stored files into the module; the short names of their targets go to
// called_names.
Json incoming_calls(const Json& records, const std::string& target, const std::string& module,
                    std::unordered_set<std::string>& called_names) {
  Json entries = Json::array();
  for (const Json& record : records) {
    const std::string other = detail::text_member(record, "file_path");
    if (other == target) continue;
    for (const Json& item : detail::list_member(record, "chunks")) {
      const Json& chunk = detail::object_item(item, "chunk");
      for (const Json& call_item : detail::list_member(chunk, "calls")) {
        const Json& call = detail::object_item(call_item, "call");
        const std::string called = detail::text_member(call, "target");
        if (!detail::names_module(called, module)) continue;
        Json entry = Json::object();
        entry["caller"] = detail::member_or(chunk, "name", "unknown");
        entry["caller_file"] = detail::base_name(other);
        entry["line"] = detail::member_or(call, "line", 0);
        entries.push_back(std::move(entry));
        called_names.insert(detail::short_name(called));
      }
    }
  }
  return entries;
}

bool called_inside(const Json& found, const std::string& name, const std::string& self_name) {
  for (const Json& item : detail::list_member(found, "chunks")) {
    for (const Json& call : detail::list_member(item, "calls")) {
      const Json* target = detail::find_member(call, "target");
      if (target != nullptr && (*target == name || *target == self_name)) return true;
    }
  }
  return false;
}

Json unused_functions(const Json& found, const std::unordered_set<std::string>& called_names) {
  Json entries = Json::array();
  for (const Json& chunk : detail::list_member(found, "chunks")) {
    if (!detail::is_function_like(chunk)) continue;
    const std::string name = detail::text_member(chunk, "name");
    const std::string short_form = detail::short_name(name);
    if (called_inside(found, name, "self." + short_form) || called_names.count(short_form)) {
      continue;
    }
    Json entry = Json::object();
    entry["function"] = name;
    entry["line"] = detail::member_or(chunk, "start_line", 0);
    entry["reason"] = "no_external_callers";
    entries.push_back(std::move(entry));
  }
  return entries;
}

// One level of imports of the stored files that the file's imports lead to.
Json transitive_imports(const Json& records, const std::vector<std::string>& imports) {
  Json entries = Json::array();
  for (const std::string& module : imports) {
    const std::string via = detail::short_name(module);
    for (const Json& record : records) {
      const std::string stored_path = detail::text_member(record, "file_path");
      if (detail::module_name(stored_path) != via) continue;
      for (const std::string& next : imports_at(records, common::normalize_path(stored_path))) {
        Json entry = Json::object();
        entry["via"] = via;
        entry["module"] = next;
        entries.push_back(std::move(entry));
      }
      break;
    }
  }
  return entries;
}

Json file_report(Json& records, const std::vector<std::vector<std::string>>& imported,
                 const std::string& given, long long depth) {
  const std::string target = common::normalize_path(given);
  const std::string base = detail::base_name(target);
  // Other files import and call the file by this name (a package's folder for its __init__.py).
  const std::string module = detail::imported_name(target);

  const std::vector<std::string> imports = imports_at(records, target);
  Json imported_by = importers_of(records, imported, module);
  const std::size_t importer_count = imported_by.size();

  Json* found = detail::find_record(records, target);
  Json calls_to = found != nullptr ? outgoing_calls(*found) : Json::array();
  std::unordered_set<std::string> called_names;
  Json called_by = incoming_calls(records, target, module, called_names);

  Json packages = Json::object();
  Json unused = Json::array();
  if (found != nullptr) {
    for (const Json& name : detail::list_member(*found, "external_imports")) {
      const std::string key = package_key(name);
      if (packages.contains(key)) continue;
      packages[key] = Json::parse(R"({"version": "unknown", "installed": true})");
    }
    unused = unused_functions(*found, called_names);
  }
  Json transitive = depth > 1 ? transitive_imports(records, imports) : Json::array();

  Json report = Json::object();
  report["status"] = "ok";
  report["file"] = base;
  report["file_path"] = target;
  report["imports"] = imports;
  report["imported_by"] = std::move(imported_by);
  report["calls_to"] = std::move(calls_to);
  report["called_by"] = std::move(called_by);
  report["external_packages"] = std::move(packages);
  report["unused_functions"] = std::move(unused);
  report["graph_summary"] = base + " depends on " + std::to_string(imports.size()) +
                            " modules and is used by " + std::to_string(importer_count) +
                            " modules";
  if (!transitive.empty()) report["transitive_imports"] = std::move(transitive);
  return report;
}

}  // namespace

Json CodingAPI::dependency_graph(std::string_view agent_id, const PathList& file_paths,
                                 long long depth) {
  std::lock_guard guard(lock_);
  if (file_paths.size() > MAX_GRAPH_PATHS) {
    return detail::error_result("Too many file paths. Please limit to 10 files per call.");
  }
  Json records = store_._load_agent_data(agent_id, "file_contexts");
  // Every record's imports, parsed once for all the paths (the derived calls that reports add
  // to the records change no content).
  std::vector<std::vector<std::string>> imported;
  if (!file_paths.empty()) {
    imported.reserve(records.size());
    for (const Json& record : records) imported.push_back(modules_imported_by(record));
  }
  Json results = Json::object();
  for (const std::string& path : file_paths) {
    results[path] = file_report(records, imported, path, depth);
  }
  Json result = Json::object();
  result["status"] = "ok";
  result["results"] = std::move(results);
  return result;
}

}  // namespace nurvex::coding::api
