// Per-agent statistics of the folder view: files, bytes and tokens per language, sessions and
// snapshots.
#include "coding/vfs/coding_file_system.hpp"
#include "coding/vfs/record_fields.hpp"
#include "common/errors.hpp"

namespace nurvex::coding::vfs {

namespace {

constexpr long long COUNTED_SNAPSHOTS = 100;

// The language a record is counted under: "other" when it names none; a stored value that is
// not text is counted under its JSON text (null as "null"), as a JSON object key must be text.
std::string language_key(const Json& record) {
  const Json language = detail::member_or(record, "language", "other");
  if (language.is_string()) return language.get<std::string>();
  if (language.is_structured()) throw CorruptFileError("stored member \"language\" is not text");
  return common::dump_json(language, common::JsonStyle::OneLine);
}

}  // namespace

Json CodingFileSystem::get_stats(std::string_view agent_id) {
  const auto records = store_.load_agent_snapshot(agent_id, "file_contexts");
  const auto sessions = store_.load_agent_snapshot(agent_id, "coding_sessions");

  Json by_language = Json::object();
  for (const Json& record : *records) {
    const std::string language = language_key(record);
    if (!by_language.contains(language)) {
      by_language[language] = Json{{"count", 0}, {"total_bytes", 0}, {"total_tokens", 0}};
    }
    Json& entry = by_language[language];
    entry["count"] = entry["count"].get<std::int64_t>() + 1;
    detail::add_number_member(entry["total_bytes"], record, "size_bytes");
    detail::add_number_member(entry["total_tokens"], record, "token_estimate");
  }

  std::size_t snapshot_count = 0;
  call_snapshot_store("Counting the snapshots", [&](MemoryDAG& snapshots) {
    snapshots.set_agent(agent_id);
    const Json commits = snapshots.log(COUNTED_SNAPSHOTS);
    if (commits.is_structured()) snapshot_count = commits.size();
  });
  const bool available = dag() != nullptr;

  Json total_size = 0;
  Json total_tokens = 0;
  for (const Json& record : *records) {
    detail::add_number_member(total_size, record, "size_bytes");
    detail::add_number_member(total_tokens, record, "token_estimate");
  }

  Json stats = Json::object();
  stats["agent_id"] = std::string(agent_id);
  stats["files"] = Json{{"total", records->size()}, {"by_language", std::move(by_language)}};
  stats["sessions"] = Json{{"total", sessions->size()}};
  stats["snapshots"] = Json{{"total", snapshot_count}, {"nurvex_available", available}};
  stats["total_size_bytes"] = std::move(total_size);
  stats["total_token_estimate"] = std::move(total_tokens);
  return stats;
}

}  // namespace nurvex::coding::vfs
