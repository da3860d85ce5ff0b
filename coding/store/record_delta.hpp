#pragma once
// What changes in a file's record when the file is stored again: most often a few small members
// (its access count and times) and, when the file was edited, a stretch of its chunks and a few
// places of its code flow skeleton. Journaling that instead of the whole record keeps a call's
// writes to what it changed, however large the file.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/text_edits.hpp"

namespace nurvex::coding::store::detail {

using common::Json;

struct RecordDelta {
  // Members set as a patch sets them: existing ones keep their place, new ones go last.
  Json members = Json::object();
  // When only chunks [at, at + removed) of "chunks" changed: they are replaced by `inserted`.
  struct ChunkSplice {
    std::size_t at = 0;
    std::size_t removed = 0;
    Json inserted = Json::array();
  };
  std::optional<ChunkSplice> chunks;
  // Long text members changed in a few places: the edits of each (made before the members).
  std::vector<std::pair<std::string, std::vector<common::TextEdit>>> edits;

  // Whether it says more than a patch of its members can.
  bool beyond_members() const { return chunks || !edits.empty(); }
};

// The delta that makes `before` into `after`, or nullopt when none can: one is not an object, or
// a member of `before` is missing from `after` or stands elsewhere among the others. "chunks" is
// a splice when both records hold a list of chunks, and a long ASCII text member is edited.
std::optional<RecordDelta> record_delta(const Json& before, const Json& after);

// Makes the delta on the record. Throws InvalidInputError when it does not fit the record (a
// splice beyond its "chunks" or without them, edits beyond a text member or without it); the
// record is then unchanged.
void apply_record_delta(Json& record, const RecordDelta& delta);

}  // namespace nurvex::coding::store::detail
