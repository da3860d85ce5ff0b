#pragma once
// Writing a test's fixture files.
#include <filesystem>
#include <fstream>
#include <string_view>

namespace nurvex::tests::support {

// Makes the file hold exactly `content`, creating the folders above it.
inline void write(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace nurvex::tests::support
