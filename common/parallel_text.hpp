#pragma once
// Large texts made of many pieces that can be formatted independently (the records of a store
// file), formatted on several threads and joined in order. Rewriting the files of a big root is
// mostly number and string formatting; spread over the cores it holds the write lock for a
// fraction of the time.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/text_sink.hpp"

namespace nurvex::common {

// Appends piece `index` (its separator included) to `out`. Called from several threads at once
// for different indices, so it may only read what it shares.
using PieceWriter = std::function<void(std::string& out, std::size_t index)>;

// `open`, the pieces 0 .. count-1 one after another, then `close`: the same text as calling
// `piece` for each index in order on one string. Few pieces are formatted on the calling
// thread alone. The first exception a piece throws (in index order) is rethrown once every
// thread has finished.
std::string join_pieces(std::size_t count, const PieceWriter& piece, std::string_view open = {},
                        std::string_view close = {});

// The same text handed to `sink` in order, a block of pieces at a time, while other blocks are
// being formatted on several threads. Only a few blocks are held at once, so writing a text of
// any size takes a small, fixed amount of memory. The first exception (in text order) that a
// piece or the sink throws is rethrown once every thread has stopped; the sink then has
// received a prefix of the text.
void stream_pieces(std::size_t count, const PieceWriter& piece, const TextSink& sink,
                   std::string_view open = {}, std::string_view close = {});

}  // namespace nurvex::common
