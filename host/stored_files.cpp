#include "host/stored_files.hpp"

#include "common/paths.hpp"
#include "common/python.hpp"

namespace nurvex::host {

StoredFiles::StoredFiles(coding::api::CodingAPI& api, const std::string& agent) {
  // Summaries of the records and the vectors' names: nothing is parsed.
  const auto records = api.store().load_records(agent);
  const auto vectors = api.vector_store()._load_vectors(agent);
  for (std::size_t i = 0; i < records->size(); ++i) {
    const coding::store::RecordSummary& record = records->summary(i);
    const std::string path(record.file_path);
    if (hashes_.count(path) != 0) continue;  // the first record of a path is the one used
    bool embedded = true;
    for (const coding::store::ChunkSummary& chunk : record.chunks) {
      if (!vectors->contains(chunk.hash_id)) embedded = false;
    }
    hashes_[path] = embedded ? std::string(record.content_hash) : "";
  }
}

bool StoredFiles::unchanged(const std::string& path) const {
  const auto stored = hashes_.find(common::normalize_path(path));
  if (stored == hashes_.end() || stored->second.empty()) return false;
  const common::FileHash now = common::file_content_hash(path);
  return now.status == common::FileHash::Status::Ok && now.hex == stored->second;
}

bool StoredFiles::embedded(const std::string& path) const {
  const auto stored = hashes_.find(common::normalize_path(path));
  return stored != hashes_.end() && !stored->second.empty();
}

}  // namespace nurvex::host
