#pragma once
// JSON text of protocol messages and tool results, byte for byte as nlohmann's
// dump(indent, ' ', false, error_handler_t::replace) writes it: UTF-8 as it is, bytes that are
// not UTF-8 replaced by U+FFFD, not-a-number and the infinities as null. Texts are escaped a run
// of plain bytes at a time, where nlohmann decodes every byte: a tool's answer may hold
// hundreds of megabytes of text, written twice (as text and as structured content).
#include <ostream>
#include <string>

#include "mcp/types.hpp"

namespace nurvex::mcp {

// indent < 0: compact, on one line; otherwise that many blanks per level, one item per line.
std::string wire_text(const types::Json& value, int indent = -1);
// The compact text written to the stream as it is made, never held whole.
void write_wire_text(const types::Json& value, std::ostream& out);

}  // namespace nurvex::mcp
