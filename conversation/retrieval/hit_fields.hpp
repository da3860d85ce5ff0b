#pragma once
// The fields of a memory hit that the re-ranker reads, with the defaults it gives missing ones.
#include "common/json.hpp"

namespace nurvex::conversation::retrieval {

// The list itself; InvalidInputError when it is not a list of maps.
common::Json& require_hit_list(common::Json& hits);
// The hit itself; InvalidInputError when it is not a map.
const common::Json& require_hit(const common::Json& hit);
// "hybrid_score": 0 when missing; a boolean counts as 0 or 1; any other non-number is an
// InvalidInputError.
double hit_score(const common::Json& hit);
// "persons": an empty list when missing; InvalidInputError when it is not a list.
const common::Json& hit_persons(const common::Json& hit);
// Highest "hybrid_score" first; hits with equal scores keep their order.
void sort_by_score(common::Json& hits);

}  // namespace nurvex::conversation::retrieval
