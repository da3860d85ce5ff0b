// nurvex chunk FILE: the chunks of one file as the indexer makes them when no chunks are given.
#include <CLI/CLI.hpp>

#include "coding/chunking/chunking_engine.hpp"
#include "coding/chunking/detect_language.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "host/cli.hpp"
#include "host/standard_output.hpp"

namespace nurvex::host {

namespace {

int chunk_file(const std::string& file_path) {
  namespace chunking = coding::chunking;
  // The language comes from the path alone, before the text is read; it picks the chunker and is
  // echoed in the output.
  const std::string language = chunking::detect_language(file_path);
  const std::string text = common::read_source_text(file_path);
  common::Json chunks = common::Json::array();
  // Each chunk becomes one object through its to_dict, in the order the chunker returns them.
  for (const auto& chunk : chunking::ChunkingEngine::get_chunker(language)->chunk_file(text, file_path)) {
    chunks.push_back(chunk.to_dict());
  }
  const common::Json result = {{"language", language}, {"chunks", std::move(chunks)}};
  write_standard_output(common::dump_json(result) + "\n");
  return SUCCESS;
}

}  // namespace

void add_chunk_command(CLI::App& app, int& exit_code) {
  auto* command = app.add_subcommand("chunk", "print the file's language and its chunks as JSON");
  // Held by shared_ptr so that the string the option writes into outlives this function and is
  // still there when the callback runs after parsing.
  auto file = std::make_shared<std::string>();
  command->add_option("FILE", *file, "the source file")->required();
  // run_command gives the exit code and reports a thrown project error prefixed with "chunk".
  command->callback([file, &exit_code] { exit_code = run_command("chunk", [&] { return chunk_file(*file); }); });
}

}  // namespace nurvex::host
