// Several processes and several threads writing to one data root.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/nurvex/memory_store/store_fixture.hpp"

namespace nurvex::memory_store {
namespace {

using testing::MemoryStoreTest;

// Each child adds this many memories, and the test then expects exactly twice this count, so every
// add of both processes must land exactly once.
constexpr int PER_PROCESS = 1000;

// Child: waits at the gate (a pipe the parent closes), then opens the store on the fresh root
// and adds its memories. Exits 0 when every add succeeded.
[[noreturn]] void add_in_child(const std::string& root, int gate, int process) {
  char byte;
  // Nothing is ever written to the pipe, so read returns only at end of file, once every write end
  // is closed: the child's own copy was closed before the call, and the parent closes its copy
  // after forking both children, which releases both at about the same moment.
  const ssize_t ignored = read(gate, &byte, 1);  // returns at end of file
  (void)ignored;
  int status = 0;
  // The store is opened only after the fork, in the child, so no database connection is carried
  // across the fork.
  try {
    LocalMemoryStore store(root);
    for (int i = 0; i < PER_PROCESS; ++i) {
      store.add_memory("shared", {.content = "process" + std::to_string(process) + " memory " +
                                             std::to_string(i)});
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "process %d: %s\n", process, error.what());  // shown when the test fails
    status = 1;
  }
  // _exit skips atexit handlers and the flushing of stdio buffers copied from the parent, so the
  // child cannot run or repeat anything of the test runner; being noreturn, the child also never
  // gets back into the fork loop.
  _exit(status);
}

TEST_F(MemoryStoreTest, TwoProcessesAddingAtOnceLoseNothing) {
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int process = 0; process < 2; ++process) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(gate[1]);
      // add_in_child never returns, so a child neither records a pid nor forks a child of its own.
      add_in_child(root_.string(), gate[0], process);
    }
    children.push_back(pid);
  }
  // The parent never reads the gate, so its read end is closed at once.
  close(gate[0]);
  close(gate[1]);  // both children start now
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WIFEXITED fails a child killed by a signal as well as one that returned 1 after a failed
    // add.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }

  auto store = open_store();
  EXPECT_EQ(store->count_memories("shared", "semantic"), 2 * PER_PROCESS);
  const Json exported = store->export_memories("shared");
  std::set<std::string> ids;
  std::set<std::string> contents;
  // The ids and contents go into sets, so a memory written twice or two memories given one id
  // would leave fewer than 2000 entries.
  for (const auto& record : exported["memories"]) {
    ids.insert(record["id"].get<std::string>());
    contents.insert(record["content"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 2u * PER_PROCESS);
  EXPECT_EQ(contents.size(), 2u * PER_PROCESS);
  // The last memory of one process and the first of the other must both be found by their own
  // words.
  EXPECT_EQ(store->search_memory("shared", "process1 999")[0]["content"], "process1 memory 999");
  EXPECT_EQ(store->search_memory("shared", "process0 0")[0]["content"], "process0 memory 0");
  // Both processes wrote under "shared", so that must be the only agent listed.
  EXPECT_EQ(store->list_agents(), Json({"shared"}));
}

TEST_F(MemoryStoreTest, ThreadsShareOneInstance) {
  auto store = open_store();
  constexpr int THREADS = 4;
  constexpr int EACH = 50;
  // The latch releases the four threads only when all have arrived, so their adds, searches and
  // listings overlap on the one instance.
  std::latch start(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // The store and the latch are captured by reference and shared; t is captured by value, so
    // each thread writes its own number.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < EACH; ++i) {
        store->add_memory("a", {.content = "thread" + std::to_string(t) + " item"});
        store->search_memory("a", "item", 3);
        store->list_memories("a", {.limit = 5});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads each adding 50 memories must give exactly 200.
  EXPECT_EQ(store->count_memories("a", "semantic"), THREADS * EACH);
  // A limit of 100 is above the 50 memories of thread3, so the size is not clipped and counts
  // exactly that thread's adds.
  EXPECT_EQ(store->search_memory("a", "thread3", 100).size(), static_cast<std::size_t>(EACH));
}

}  // namespace
}  // namespace nurvex::memory_store
