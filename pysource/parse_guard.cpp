#include "pysource/parse_guard.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/log.hpp"
#include "pysource/python_language.hpp"
#include "pysource/tree_sitter_handles.hpp"

namespace nurvex::pysource {

namespace {

// Stack entries plus the widest node's children past which a parse is cancelled; the runtime
// fails at 65,535 and grows by a few entries per operation until it sees the flag.
constexpr std::size_t LIMIT = 50'000;
// The budget of work: units for any text, units per byte of it, and the bytes of an allocation
// that weigh one unit.
constexpr std::uint64_t BASE_WORK = std::uint64_t{1} << 20;
constexpr std::uint64_t WORK_PER_BYTE = 32;
constexpr std::size_t BYTES_PER_UNIT = 64;
// A node keeps its children as 8-byte handles in one allocation.
constexpr std::size_t CHILD_BYTES = 8;
// Unclosed brackets parsed once to learn the size of the runtime's stack node: one each.
constexpr int CALIBRATION_DEPTH = 1000;
// Allocation sizes counted while calibrating; a stack node is far smaller.
constexpr std::size_t CENSUS_SIZES = 4096;

const common::Logger logger("pysource");

// Size of the runtime's stack node; 0 counts every allocation as a stack entry.
std::size_t stack_node_size = 0;

// The state of one armed parse.
class Watch {
 public:
  explicit Watch(std::uint64_t budget) : budget_(budget) {}

  std::size_t cancel = 0;  // the runtime's cancellation flag
  GuardedParse::Stop stop = GuardedParse::Stop::None;

  // Runs on every allocation of the parse: kept short.
  void allocated(void* p, std::size_t bytes) {
    if (bytes == stack_node_size || stack_node_size == 0) [[unlikely]]
      add_stack_node(p);
    widest_ = std::max(widest_, bytes / CHILD_BYTES);
    work_ += 1 + bytes / BYTES_PER_UNIT;
    if (stack_nodes_.size() + widest_ > LIMIT || work_ > budget_) [[unlikely]]
      stop_parse();
  }

  std::uint64_t work() const { return work_; }

  void lexer_called() {
    if (++work_ > budget_) [[unlikely]]
      stop_parse();
  }

  void released(void* p) {
    // A block is at least as large as asked for: smaller ones cannot be stack nodes.
    if (!stack_nodes_.empty() && malloc_usable_size(p) >= stack_node_size) stack_nodes_.erase(p);
  }

 private:
  // Out of line, so the common paths above stay leaves.
  [[gnu::noinline]] void add_stack_node(void* p) { stack_nodes_.insert(p); }
  [[gnu::noinline]] void stop_parse() {
    if (stop == GuardedParse::Stop::None) {
      stop = work_ > budget_ ? GuardedParse::Stop::TooMuchWork : GuardedParse::Stop::TooDeep;
    }
    cancel = 1;
  }

  // Stack nodes allocated during the parse and not freed yet. Known by address: the allocator
  // may hand out a larger block than asked for, so a block's size does not tell.
  std::unordered_set<void*> stack_nodes_;
  std::size_t widest_ = 0;  // children of the widest node, bounded by its allocation
  std::uint64_t work_ = 0;
  std::uint64_t budget_;
};

// Read on every allocation of the runtime: initial-exec spares a call per access (the library is
// loaded with the program, never opened later).
[[gnu::tls_model("initial-exec")]] thread_local Watch* armed = nullptr;
// Allocations by size while calibrating.
[[gnu::tls_model("initial-exec")]] thread_local std::vector<int>* census = nullptr;

void allocated(void* p, std::size_t bytes) {
  if (Watch* watch = armed) {
    watch->allocated(p, bytes);
  } else if (census != nullptr && bytes < census->size()) [[unlikely]] {
    ++(*census)[bytes];
  }
}

void released(void* p) {
  if (Watch* watch = armed) watch->released(p);
}

// The runtime never checks for null, so, like its own allocator, stop here.
[[noreturn]] void out_of_memory(std::size_t bytes) {
  std::fprintf(stderr, "tree-sitter failed to allocate %zu bytes\n", bytes);
  std::abort();
}

void* guarded_malloc(std::size_t bytes) {
  void* p = std::malloc(bytes);
  if (p == nullptr) {
    if (bytes > 0) out_of_memory(bytes);
    return p;
  }
  allocated(p, bytes);
  return p;
}

void* guarded_calloc(std::size_t count, std::size_t bytes) {
  void* p = std::calloc(count, bytes);
  if (p == nullptr) {
    if (count > 0 && bytes > 0) out_of_memory(count * bytes);
    return p;
  }
  allocated(p, count * bytes);
  return p;
}

void* guarded_realloc(void* old, std::size_t bytes) {
  if (old != nullptr) released(old);
  void* p = std::realloc(old, bytes);
  if (p == nullptr) {
    if (bytes > 0) out_of_memory(bytes);
    return p;
  }
  allocated(p, bytes);
  return p;
}

void guarded_free(void* p) {
  if (p != nullptr) released(p);
  std::free(p);
}

// The size that CALIBRATION_DEPTH nested brackets allocate once each: the stack node.
void calibrate() {
  const ParserHandle parser = new_parser(python_language());
  const std::string text(CALIBRATION_DEPTH, '(');
  std::vector<int> counts(CENSUS_SIZES, 0);
  census = &counts;
  const TreeHandle tree(ts_parser_parse_string(parser.get(), nullptr, text.data(),
                                               static_cast<std::uint32_t>(text.size())));
  census = nullptr;
  const auto most = std::max_element(counts.begin(), counts.end());
  if (*most >= CALIBRATION_DEPTH) {
    stack_node_size = static_cast<std::size_t>(most - counts.begin());
  } else {
    logger.warning(
        "tree-sitter's parse stack is not recognisable; every allocation counts as a stack entry");
  }
}

}  // namespace

void install_parse_guard() {
  static std::once_flag once;
  std::call_once(once, [] {
    ts_set_allocator(guarded_malloc, guarded_calloc, guarded_realloc, guarded_free);
    calibrate();
  });
}

std::uint64_t work_budget(std::size_t text_bytes) {
  return BASE_WORK + WORK_PER_BYTE * static_cast<std::uint64_t>(text_bytes);
}

GuardedParse parse_guarded(TSParser* parser, std::string_view text, std::uint64_t& budget) {
  install_parse_guard();
  if (budget == 0) return {nullptr, GuardedParse::Stop::TooMuchWork};
  Watch watch(budget);
  armed = &watch;
  ts_parser_set_cancellation_flag(parser, &watch.cancel);
  TSTree* tree =
      ts_parser_parse_string(parser, nullptr, text.data(), static_cast<std::uint32_t>(text.size()));
  ts_parser_set_cancellation_flag(parser, nullptr);
  armed = nullptr;
  budget -= std::min(budget, watch.work());
  if (tree != nullptr) return {tree, GuardedParse::Stop::None};
  ts_parser_reset(parser);  // a cancelled parse would otherwise resume with the next text
  return {nullptr, watch.stop};
}

void count_lexer_call() {
  if (Watch* watch = armed) watch->lexer_called();
}

}  // namespace nurvex::pysource
