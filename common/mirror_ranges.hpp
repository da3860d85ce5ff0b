#pragma once
// The text ranges a mirror (mirror_file.hpp) holds for the items of its file, checked against the
// file before they are used. A mirror vouches for its file's version, but its own bytes may be
// damaged (a disk fault, a hand edit): a range that is not its item's would make a reader parse
// the wrong text, or a whole-file write copy it, and so write a file that is not JSON. The cheap
// checks (where the ranges lie) run when a mirror is opened; what the text at a range holds is
// checked before it is read or copied. A mirror that fails is made again from its file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/errors.hpp"
#include "common/json_items.hpp"

namespace nurvex::common {

// Bytes [begin, end) of a file.
struct TextRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// Whether the `count` ranges (range_of(i) for each) lie exactly where the writer puts the items
// of a file of `file_size` bytes in `layout` (item_layout): each right after the one before and
// its separator.
template <typename RangeOf>
bool ranges_tile(std::size_t count, RangeOf range_of, std::uint64_t file_size,
                 const ItemLayout& layout) {
  if (count == 0) return file_size == layout.empty.size();
  std::uint64_t at = layout.open.size();
  for (std::size_t i = 0; i < count; ++i) {
    const TextRange range = range_of(i);
    if (i > 0) at += layout.separator.size();
    if (range.begin != at || range.end < range.begin || range.end > file_size) return false;
    at = range.end;
  }
  return file_size >= layout.close.size() && at == file_size - layout.close.size();
}

// Whether the `count` ranges lie inside a file of `file_size` bytes, in order, without overlap.
template <typename RangeOf>
bool ranges_in_order(std::size_t count, RangeOf range_of, std::uint64_t file_size) {
  std::uint64_t after = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const TextRange range = range_of(i);
    if (range.begin < after || range.end < range.begin || range.end > file_size) return false;
    after = range.end;
  }
  return true;
}

// A mirror's range found, while its text was read or copied, not to hold its item. Whoever holds
// the mirror's table makes it again from the file (journaled_files.hpp does so for a write).
class MirrorMismatchError : public CorruptFileError {
 public:
  using CorruptFileError::CorruptFileError;
};

}  // namespace nurvex::common
