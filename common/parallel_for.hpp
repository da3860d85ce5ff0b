#pragma once
// Work on independent items spread over the machine's cores: parsing the items of a large file,
// scoring every stored chunk of a search.
#include <cstddef>
#include <functional>

namespace nurvex::common {

// The machine's cores (at least 1), counted once per process: the C library reads a file of
// the kernel's each time it is asked.
std::size_t core_count();

// Calls work(begin, end) for consecutive ranges that together cover 0 .. count - 1, on up to
// as many threads as the machine has cores (the calling thread among them); ranges hold at least
// `grain` items, so small counts run on the calling thread alone. Returns when every range is
// done; the first exception a range throws (by position) is rethrown then. Once a range has
// thrown, the others stop at their next part (an eighth of a range, at least `grain` items).
void parallel_for(std::size_t count, std::size_t grain,
                  const std::function<void(std::size_t begin, std::size_t end)>& work);

// Whether holds(i) is true for every i in 0 .. count - 1, asked as parallel_for spreads the
// work; once one is false the others stop asking (a check of every item of a large file).
bool parallel_all(std::size_t count, std::size_t grain,
                  const std::function<bool(std::size_t index)>& holds);

}  // namespace nurvex::common
