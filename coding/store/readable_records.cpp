/*
 * Fails an agent's file-context table on its first record whose "file_path" is not text.
 */
#include "coding/store/readable_records.hpp"

#include "common/errors.hpp"

namespace nurvex::coding::store::detail {

void check_readable_records(const std::filesystem::path& file, const RecordTable& records) {
  // all_paths_readable is the fast path that skips the per-record scan.
  if (records.all_paths_readable()) return;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!records.summary(i).path_key_ok) {
      throw CorruptFileError(file.string() + " holds a record whose \"file_path\" is not text");
    }
  }
}

}  // namespace nurvex::coding::store::detail
