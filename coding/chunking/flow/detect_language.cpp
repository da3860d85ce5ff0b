/*
 * Maps a path's extension, lower-cased, to one of four language names by exact match, so ".PY"
 * gives "python" while ".pyw" or a missing extension gives "other".
 */
#include "coding/chunking/flow/detect_language.hpp"

#include "common/path_name.hpp"
#include "common/text.hpp"

namespace nurvex::coding::chunking::flow {

std::string detect_language(std::string_view file_path) {
  const std::string extension = common::to_lower(common::path_extension(file_path));
  if (extension == ".py") return "python";
  if (extension == ".js") return "javascript";
  if (extension == ".ts") return "typescript";
  if (extension == ".html") return "html";
  return "other";
}

}  // namespace nurvex::coding::chunking::flow
