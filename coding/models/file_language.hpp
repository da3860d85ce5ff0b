#pragma once
#include <string_view>

namespace nurvex::coding::models {

// Language names that pick a chunker.
struct FileLanguage {
  static constexpr std::string_view PYTHON = "python";
};

}  // namespace nurvex::coding::models
