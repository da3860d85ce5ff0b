#pragma once
// The two optional views of a code search result.
#include "common/json.hpp"

namespace nurvex::coding::api::detail {

// One header line per hit ("file:name [line N]") followed by one line per call the unit makes
// ("  → target [line N]").
common::Json call_chain(const common::Json& hits);

// The hits sorted by keywords of their content and summary into "storage_operations",
// "search_operations", "encoding_operations", "llm_interactions" and "other"; the first
// matching group wins.
common::Json purpose_groups(const common::Json& hits);

}  // namespace nurvex::coding::api::detail
