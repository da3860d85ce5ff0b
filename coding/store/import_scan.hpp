#pragma once
// Import scans over file-context records already loaded, so that an operation needing the
// imports of many stored files reads the agent file once.
#include <string_view>

#include "common/json.hpp"

namespace nurvex::coding::store {

// Import records {"raw", "module", "type", "line"} of one FileContext record: every match of
// "(?:line:\d+\s+)?(?:from\s+([\w.]+)\s+import|import\s+([\w.]+))" over its chunks' contents,
// one record per distinct module, in order of first appearance.
common::Json file_imports_of(const common::Json& record);

// Importer records {"file_path", "import_statement", "line"}: per record, the first chunk whose
// lower-cased content holds the lower-cased module name (or its part after the last ".") and
// "import ".
common::Json importers_among(const common::Json& records, std::string_view module_name);

}  // namespace nurvex::coding::store
