#pragma once
// Values nested as deep as a test needs, built and handed over by moves only: a copy, like
// nlohmann's printing, recurses once per level and overflows the stack long before 100,000.
#include <cstddef>
#include <utility>

#include "common/json.hpp"

namespace nurvex::tests::support {

// `levels` lists inside one another, the innermost empty: nested_lists(1) is [].
inline common::Json nested_lists(std::size_t levels) {
  common::Json value = common::Json::array();
  for (std::size_t level = 1; level < levels; ++level) {
    common::Json outer = common::Json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

// The chunk list [chunk] with `value` moved in as the chunk's `member`.
inline common::Json one_chunk_with(common::Json chunk, const char* member, common::Json value) {
  chunk[member] = std::move(value);
  common::Json chunks = common::Json::array();
  chunks.push_back(std::move(chunk));
  return chunks;
}

}  // namespace nurvex::tests::support
