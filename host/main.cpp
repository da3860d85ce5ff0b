// The host program: serves the library's operations and offers a small command line.
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* const kUsage =
    "usage: nurvex <command> [arguments]\n"
    "\n"
    "commands:\n"
    "  version            print the version\n"
    "  help               print this text\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string command = argv[1];
  if (command == "version" || command == "--version") {
    std::printf("nurvex %s\n", NURVEX_VERSION);
    return 0;
  }
  std::fprintf(stderr, "nurvex: unknown command '%s'\n%s", command.c_str(), kUsage);
  return 2;
}
