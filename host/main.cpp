// The host program: serves the library's operations and offers a small command line.
#include <cstdio>
#include <string>

#include "coding/chunking/chunking_engine.hpp"
#include "coding/chunking/detect_language.hpp"
#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "host/standard_output.hpp"

namespace {

const char* const USAGE =
    "usage: nurvex <command> [arguments]\n"
    "\n"
    "commands:\n"
    "  chunk FILE         print the file's language and its chunks as JSON\n"
    "  version            print the version\n"
    "  help               print this text\n";

// The chunks of one file as the indexer would make them when no chunks are given.
int chunk_command(const std::string& file_path) {
  namespace chunking = nurvex::coding::chunking;
  const std::string language = chunking::detect_language(file_path);
  const std::string text = nurvex::common::read_source_text(file_path);
  nurvex::common::Json chunks = nurvex::common::Json::array();
  for (const auto& chunk :
       chunking::ChunkingEngine::get_chunker(language)->chunk_file(text, file_path)) {
    chunks.push_back(chunk.to_dict());
  }
  const nurvex::common::Json result = {{"language", language}, {"chunks", std::move(chunks)}};
  nurvex::host::write_standard_output(nurvex::common::dump_json(result) + "\n");
  return 0;
}

int run(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  const std::string command = argv[1];
  if (command == "help" || command == "--help") {
    nurvex::host::write_standard_output(USAGE);
    return 0;
  }
  if (command == "version" || command == "--version") {
    nurvex::host::write_standard_output(std::string("nurvex ") + NURVEX_VERSION + "\n");
    return 0;
  }
  if (command == "chunk") {
    if (argc != 3) {
      std::fprintf(stderr, "nurvex: chunk takes one FILE\n%s", USAGE);
      return 2;
    }
    try {
      return chunk_command(argv[2]);
    } catch (const nurvex::Error& error) {
      std::fprintf(stderr, "nurvex: %s\n", error.what());
      return 1;
    }
  }
  std::fprintf(stderr, "nurvex: unknown command '%s'\n%s", command.c_str(), USAGE);
  return 2;
}

}  // namespace

int main(int argc, char** argv) { return nurvex::host::finish_standard_output(run(argc, argv)); }
