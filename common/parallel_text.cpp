#include "common/parallel_text.hpp"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace nurvex::common {

namespace {

// Below this many pieces per thread, starting a thread costs more than it saves.
constexpr std::size_t MIN_PIECES_PER_THREAD = 256;
constexpr std::size_t MAX_THREADS = 8;

std::size_t slice_count(std::size_t pieces) {
  const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(pieces / MIN_PIECES_PER_THREAD, 1, std::min(cores, MAX_THREADS));
}

}  // namespace

std::string join_pieces(std::size_t count, const PieceWriter& piece, std::string_view open,
                        std::string_view close) {
  const std::size_t slices = slice_count(count);
  std::vector<std::string> texts(slices);
  texts.front() = open;
  std::vector<std::exception_ptr> errors(slices);
  const auto format_slice = [&](std::size_t slice) {
    try {
      const std::size_t end = count * (slice + 1) / slices;
      for (std::size_t index = count * slice / slices; index < end; ++index) piece(texts[slice], index);
    } catch (...) {
      errors[slice] = std::current_exception();
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(slices - 1);
  std::size_t started = 1;
  for (; started < slices; ++started) {
    try {
      threads.emplace_back(format_slice, started);
    } catch (...) {
      break;  // no more threads to be had: the calling thread formats the rest
    }
  }
  format_slice(0);
  for (std::size_t slice = started; slice < slices; ++slice) format_slice(slice);
  for (auto& thread : threads) thread.join();

  for (const auto& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  texts.back() += close;
  if (slices == 1) return std::move(texts[0]);
  std::size_t size = 0;
  for (const auto& text : texts) size += text.size();
  std::string out;
  out.reserve(size);
  for (auto& text : texts) {
    out += text;
    std::string().swap(text);  // each slice goes as soon as it is copied
  }
  return out;
}

}  // namespace nurvex::common
