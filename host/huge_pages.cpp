#include "host/huge_pages.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace nurvex::host {

namespace {

constexpr std::string_view HUGE_PAGE_TUNABLE = "glibc.malloc.hugetlb";

}  // namespace

std::optional<std::string> tunables_for_huge_pages(std::string_view kernel_mode, const char* current) {
  if (kernel_mode.find("[madvise]") == std::string_view::npos) return std::nullopt;
  const std::string_view tunables = current != nullptr ? current : "";
  if (tunables.find(HUGE_PAGE_TUNABLE) != std::string_view::npos) return std::nullopt;
  std::string value(tunables);
  if (!value.empty()) value += ':';
  value += HUGE_PAGE_TUNABLE;
  value += "=1";
  return value;
}

bool command_holds_large_heap(std::string_view command) {
  return command == "index" || command == "search";
}

void restart_with_huge_pages(char** argv) {
  std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
  const std::string mode((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto tunables = tunables_for_huge_pages(mode, std::getenv("GLIBC_TUNABLES"));
  if (!tunables) return;
  // The setting stays in the environment, so the second start goes on without a third.
  if (setenv("GLIBC_TUNABLES", tunables->c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
  // Not started again (no /proc): the program runs as it is.
}

}  // namespace nurvex::host
