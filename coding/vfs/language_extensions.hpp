#pragma once
// The usual file extensions of 22 languages (lower case, with the dot), in a fixed order.
// Published for users of the folder view; the view itself files a cached file under the
// language stored with it, not under a look-up in this table.
#include <string>
#include <vector>

namespace nurvex::coding::vfs {

struct LanguageExtensions {
  std::string language;
  std::vector<std::string> extensions;
};

extern const std::vector<LanguageExtensions> LANGUAGE_EXTENSIONS;

}  // namespace nurvex::coding::vfs
