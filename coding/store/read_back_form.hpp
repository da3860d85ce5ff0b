#pragma once
// What reading a store file back gives compared with the value written to it. Writing and
// parsing again keep almost everything; the exceptions are fixed here or reported, so a value
// just saved can serve as the file's snapshot without parsing the file.
#include "common/json.hpp"

namespace nurvex::coding::store::detail {

using common::Json;

// Turns the value, in place, into what parse_json(dump_json(value)) gives: non-negative
// integers become unsigned, every NaN the plain one. Returns false when the read back would
// differ otherwise (text that is not UTF-8, a repeated key, a binary value, nesting near the
// parser's limit); the value is then partly changed and must not be used as a snapshot.
bool make_read_back_form(Json& value);

}  // namespace nurvex::coding::store::detail
