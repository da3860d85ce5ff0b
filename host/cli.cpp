#include "host/cli.hpp"

#include <cstdio>
#include <string>

namespace nurvex::host {

void print_error(std::string_view message) {
  const std::string line = "nurvex: " + std::string(message) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace nurvex::host
