#include "host/huge_pages.hpp"

#include <gtest/gtest.h>

namespace nurvex::host {
namespace {

TEST(HugePages, AskedForOnlyWhenTheKernelWaitsToBeAsked) {
  struct Case {
    const char* kernel_mode;
    const char* tunables;
    std::optional<std::string> restart_with;
  };
  const Case cases[] = {
      {"always [madvise] never\n", nullptr, "glibc.malloc.hugetlb=1"},
      {"always [madvise] never\n", "", "glibc.malloc.hugetlb=1"},
      {"always [madvise] never\n", "glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      // The user's own choice, or the setting of the first start, is kept.
      {"always [madvise] never\n", "glibc.malloc.hugetlb=0", std::nullopt},
      {"always [madvise] never\n", "glibc.malloc.hugetlb=1", std::nullopt},
      // Huge pages for all memory or for none: nothing to ask for.
      {"[always] madvise never\n", nullptr, std::nullopt},
      {"always madvise [never]\n", nullptr, std::nullopt},
      {"", nullptr, std::nullopt},  // no such file
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tunables_for_huge_pages(c.kernel_mode, c.tunables), c.restart_with)
        << c.kernel_mode << " / " << (c.tunables ? c.tunables : "(unset)");
  }
}

}  // namespace
}  // namespace nurvex::host
