// Import cycles among an agent's stored files: each file is a node named by its module name,
// each import an edge to the first dotted part of the imported name; a depth-first walk
// records every cycle it closes.
#include <tsl/ordered_map.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "coding/api/coding_api.hpp"
#include "coding/api/module_names.hpp"
#include "coding/api/record_fields.hpp"
#include "coding/store/import_scan.hpp"
#include "common/paths.hpp"

namespace nurvex::coding::api {

namespace {

using ModuleGraph = tsl::ordered_map<std::string, std::vector<std::string>>;

ModuleGraph module_graph(const Json& records) {
  // The store's import query answers for the first record stored at a path.
  std::unordered_map<std::string, const Json*> first_at;
  for (const Json& record : records) {
    first_at.emplace(common::normalize_path(detail::text_member(record, "file_path")), &record);
  }
  ModuleGraph graph;
  for (const Json& record : records) {
    const std::string path = detail::text_member(record, "file_path");
    std::vector<std::string> neighbours;
    for (const Json& entry : store::file_imports_of(*first_at.at(common::normalize_path(path)))) {
      const std::string module = entry["module"].get<std::string>();
      neighbours.push_back(module.substr(0, module.find('.')));
    }
    graph[detail::module_name(path)] = std::move(neighbours);
  }
  return graph;
}

// The walk with its own stack, so a long import chain cannot exhaust the thread's stack; it
// visits names and records cycles in exactly the order a recursive walk would.
class CycleWalk {
 public:
  explicit CycleWalk(const ModuleGraph& graph) : graph_(graph) {}

  Json run() {
    for (const auto& [name, neighbours] : graph_) {
      if (!visited_.count(name)) walk_from(name);
    }
    return std::move(cycles_);
  }

 private:
  struct Frame {
    const std::vector<std::string>* neighbours;  // nullptr for a name without an entry
    std::size_t next = 0;
  };

  void enter(const std::string& name) {
    visited_.insert(name);
    on_path_.emplace(name, path_.size());
    path_.push_back(name);
    const auto found = graph_.find(name);
    frames_.push_back({found == graph_.end() ? nullptr : &found->second});
  }

  void walk_from(const std::string& start) {
    enter(start);
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (frame.neighbours == nullptr || frame.next == frame.neighbours->size()) {
        on_path_.erase(path_.back());
        path_.pop_back();
        frames_.pop_back();
        continue;
      }
      const std::string& neighbour = (*frame.neighbours)[frame.next++];
      if (!visited_.count(neighbour)) {
        enter(neighbour);
      } else if (const auto at = on_path_.find(neighbour); at != on_path_.end()) {
        Json cycle = Json::array();
        for (std::size_t i = at->second; i < path_.size(); ++i) cycle.push_back(path_[i]);
        cycle.push_back(neighbour);
        cycles_.push_back(std::move(cycle));
      }
    }
  }

  const ModuleGraph& graph_;
  std::unordered_set<std::string> visited_;
  std::unordered_map<std::string, std::size_t> on_path_;  // name -> its place in path_
  std::vector<std::string> path_;
  std::vector<Frame> frames_;
  Json cycles_ = Json::array();
};

}  // namespace

Json CodingAPI::circular_dependency_check(std::string_view agent_id) {
  std::lock_guard guard(lock_);
  const Json records = store_._load_agent_data(agent_id, "file_contexts");
  const ModuleGraph graph = module_graph(records);
  Json cycles = CycleWalk(graph).run();
  const bool found = !cycles.empty();
  Json result = Json::object();
  result["has_circular_deps"] = found;
  result["cycles_found"] = std::move(cycles);
  result["graph_type"] = found ? "DCG" : "DAG";
  result["module_count"] = graph.size();
  return result;
}

}  // namespace nurvex::coding::api
