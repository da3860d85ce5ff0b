// libFuzzer harness: the Python chunker over arbitrary bytes, as any file an agent indexes would
// reach it inside the host. Text that does not parse gives the whole-file chunk; a crash, a
// sanitizer report or an exception leaving chunk_file is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "coding/chunking/chunking_engine.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto chunker = nurvex::coding::chunking::ChunkingEngine::get_chunker("python");
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const auto chunks = chunker->chunk_file(content, "fuzzed.py");
  // Every text gives at least its whole-file chunk.
  if (chunks.empty()) __builtin_trap();
  return 0;
}
