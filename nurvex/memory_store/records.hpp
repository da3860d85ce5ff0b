#pragma once
// Building the stored records from their fields, with the checks that keep every stored record
// of the shape that readers rely on.
#include <optional>
#include <string>

#include "common/json.hpp"
#include "nurvex/memory_store/local_memory_store.hpp"

namespace nurvex::memory_store {

// A MemoryRecord in its key order. Throws InvalidInputError naming the first field of a wrong
// type ("keywords must be a list", "persons[0] must be a text").
Json make_memory_record(const MemoryFields& fields, std::string id, std::string created_at);

// Refuses (InvalidInputError naming the field) a memory record whose values add_memory's tool
// refuses: a memory_type that is not one of MEMORY_TYPES, the folders that the folder view lists
// and counts, or an importance that is not a finite number from 0 to 1.
void check_tool_values(const Json& record);

// The fields of a memory given as a JSON object (an imported record); other keys are ignored.
MemoryFields memory_fields_from_json(const Json& object);

// The text that stands for a memory when it is embedded: its restatement, else its content;
// none when both are empty.
std::optional<std::string> embedding_text(const Json& record);

Json make_document_record(const DocumentFields& fields, std::string id, std::string created_at);
Json make_checkpoint_record(const CheckpointFields& fields, std::string id,
                            std::string created_at);
Json make_log_record(std::string id, std::string created_at, std::string_view action,
                     Json details);

}  // namespace nurvex::memory_store
