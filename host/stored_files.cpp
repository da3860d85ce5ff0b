#include "host/stored_files.hpp"

#include <cstdint>
#include <vector>

#include "coding/api/source_path.hpp"
#include "coding/vectors/vector_fit.hpp"
#include "common/errors.hpp"
#include "common/parallel_for.hpp"
#include "common/paths.hpp"
#include "common/python.hpp"

namespace nurvex::host {

StoredFiles::StoredFiles(coding::api::CodingAPI& api, const std::string& agent,
                         bool vectors_expected, std::optional<long long> service_dimension,
                         KnownFiles* known)
    : vectors_expected_(vectors_expected), known_(known) {
  // Summaries of the records and the vectors' names: nothing is parsed.
  const auto records = api.store().load_records(agent);
  const auto vectors = api.vector_store()._load_vectors(agent);
  // Each chunk's vector looked up on several threads: a large store holds hundreds of thousands.
  std::vector<std::uint8_t> embedded(records->size(), 1);
  common::parallel_for(records->size(), 16, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      for (const coding::store::ChunkSummary& chunk : records->summary(i).chunks) {
        const auto vector = vectors->find(chunk.hash_id);
        if (!vector || !coding::vectors::vector_fits(vector->size, service_dimension)) {
          embedded[i] = 0;
          break;
        }
      }
    }
  });
  for (std::size_t i = 0; i < records->size(); ++i) {
    const coding::store::RecordSummary& record = records->summary(i);
    const std::string path(record.file_path);
    if (stored_.count(path) != 0) continue;  // the first record of a path is the one used
    Stored& stored = stored_[path];
    stored.content_hash = record.content_hash;
    stored.embedded = embedded[i] != 0;
  }
}

bool StoredFiles::unchanged(const std::string& path) const {
  const auto stored = stored_.find(common::normalize_path(path));
  const bool comparable = stored != stored_.end() && !stored->second.content_hash.empty() &&
                          !(vectors_expected_ && !stored->second.embedded);
  std::optional<KnownFile> seen = known_ != nullptr ? known_->learned(path) : std::nullopt;
  // A file read for nothing to compare is read only when what it holds can be learned.
  if (!comparable && !seen) return false;
  std::string hash = seen ? seen->content_hash : "";
  if (hash.empty()) {
    if (seen) known_->before_reading(path, seen->identity);
    // Opened as the command reads it to index it: not through a link that leads outside.
    coding::api::detail::SourceFile source =
        coding::api::detail::open_source_file(path, coding::api::SourceReads::AnyFolder);
    if (source.refusal) return false;
    common::FileHash now = common::file_content_hash(source.file);
    if (now.status != common::FileHash::Status::Ok) return false;
    hash = std::move(now.hex);
    if (seen) {
      seen->content_hash = hash;
      known_->learn(path, *seen);
    }
  }
  return comparable && hash == stored->second.content_hash;
}

std::vector<std::string> StoredFiles::changed(const std::vector<std::string>& files) const {
  std::vector<std::uint8_t> current(files.size(), 0);
  common::parallel_for(files.size(), 16, [&](std::size_t begin, std::size_t end) {
    for (std::size_t n = begin; n < end; ++n) {
      try {
        current[n] = unchanged(files[n]) ? 1 : 0;
      } catch (const Error&) {
      }
    }
  });
  std::vector<std::string> changed;
  for (std::size_t n = 0; n < files.size(); ++n) {
    if (current[n] == 0) changed.push_back(files[n]);
  }
  return changed;
}

bool StoredFiles::embedded(const std::string& path) const {
  const auto stored = stored_.find(common::normalize_path(path));
  return stored != stored_.end() && stored->second.embedded;
}

}  // namespace nurvex::host
