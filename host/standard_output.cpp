#include "host/standard_output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace nurvex::host {

namespace {

// errno of the first failed write; later failures usually only repeat it.
int first_error = 0;

void remember_error(int error) {
  if (first_error == 0) first_error = error != 0 ? error : EIO;
}

}  // namespace

void write_standard_output(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) remember_error(errno);
}

int finish_standard_output(int status) {
  // Output to a file or a pipe is buffered: the failure often shows only here.
  if (std::fflush(stdout) != 0) remember_error(errno);
  if (std::ferror(stdout)) remember_error(EIO);
  if (first_error == 0) return status;
  std::fprintf(stderr, "nurvex: cannot write to standard output: %s\n", std::strerror(first_error));
  return 1;
}

}  // namespace nurvex::host
