/*
 * Writes the check programs' lines straight to the C standard output stream and turns an exception
 * escaping a program's body into a one-line report on standard error and exit status 1.
 * run_check_program names the exception by its dynamic type through error_kind and checks standard
 * output at the end, so a failed write also ends with status 1.
 */
#include "checks/check_console.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace nurvex::checks {

const std::string& rule_line() {
  static const std::string line(60, '=');
  return line;
}

void print_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

void print_after_blank_line(std::string_view text) {
  std::fputc('\n', stdout);
  print_line(text);
}

std::string error_kind(const std::exception& error) {
  // typeid on a polymorphic reference gives the thrown type, not std::exception. If demangling
  // fails the raw name is returned, and the unique_ptr frees the buffer the demangler allocates.
  const char* mangled = typeid(error).name();
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? demangled.get() : mangled;
}

int run_check_program(std::string_view program, const std::function<int()>& body) {
  int status = 1;
  try {
    status = body();
  } catch (const std::exception& error) {
    // Flushing first puts the error report after the lines already printed.
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s: %s: %s\n", static_cast<int>(program.size()), program.data(),
                 error_kind(error).c_str(), error.what());
    status = 1;
  }
  // A write error found here overrides even a successful body status.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%.*s: cannot write to standard output\n",
                 static_cast<int>(program.size()), program.data());
    return 1;
  }
  return status;
}

}  // namespace nurvex::checks
