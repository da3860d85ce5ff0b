// Concurrent readers and writers on one store; meant to run under ThreadSanitizer too
// (scripts/test-tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "coding/vectors/coding_vector_store.hpp"
#include "tests/coding/vectors/store_fixture.hpp"

namespace nurvex::coding::vectors {
namespace {

// WRITERS must stay even. Even-numbered writers use "team/a" and odd ones use "team_a". The final
// check reads only "team_a" and expects all 4 * 24 = 96 vectors, so both ids have to end up in the
// same file.
constexpr int WRITERS = 4;
constexpr int PER_WRITER = 24;

// Each key is unique to its writer and item. For example, writer 2 and item 5 give "w2-5".
std::string hash_of(int writer, int item) {
  return "w" + std::to_string(writer) + "-" + std::to_string(item);
}

// Every element holds writer * 1000 + item, so a torn or crossed write changes the values. For
// example, writer 3 and item 7 give eight copies of 3007.0.
VectorList vector_of(int writer, int item) {
  return VectorList(8, writer * 1000.0 + item);
}

class VectorStoreConcurrencyTest : public testing::VectorStoreTest {};

TEST_F(VectorStoreConcurrencyTest, WritersLoseNothingAndReadersSeeWholeSnapshots) {
  auto store = make_store();
  std::atomic<bool> writing{true};
  std::atomic<int> observed{0};

  std::vector<std::thread> readers;
  for (const char* agent : {"team/a", "team_a"}) {
    readers.emplace_back([&, agent] {
      while (writing.load()) {
        // Each snapshot must hold only eight-element vectors. A half-applied change would show up
        // here as a wrong size.
        const VectorsSnapshot snapshot = store._load_vectors(agent);
        snapshot->for_each([](std::string_view hash_id, const common::FloatList& vector) {
          EXPECT_EQ(vector.size, 8u) << hash_id;
        });
        // The results are ignored. These calls only make the lookup paths run alongside the
        // writers.
        store.get_vector(agent, hash_of(0, 0));
        store.get_vectors_batch(agent, {hash_of(1, 1), hash_of(2, 2)});
        // The comparison holds for any non-negative count, so each pass adds one. The EXPECT_GT
        // after the joins then proves the readers ran at least once.
        observed += static_cast<int>(store.get_stats(agent)["vector_count"].get<int>() >= 0);
      }
    });
  }

  // Two ids sharing one directory write at the same time; single and batch adds interleave,
  // and each writer deletes a scratch vector of its own.
  std::vector<std::thread> writers;
  for (int w = 0; w < WRITERS; ++w) {
    writers.emplace_back([&, w] {
      const std::string agent = w % 2 == 0 ? "team/a" : "team_a";
      // The loop steps by two because each pass writes items i and i + 1. Twelve passes cover all
      // 24 items.
      for (int i = 0; i < PER_WRITER; i += 2) {
        store.add_vector_raw(agent, hash_of(w, i), vector_of(w, i));
        store.add_vectors_raw(agent, {{hash_of(w, i + 1), vector_of(w, i + 1)},
                                      {"scratch" + std::to_string(w), VectorList(8, 0.5)}});
        // The scratch vector is deleted in the same pass it was added, so it must not be counted
        // in the final total.
        store.delete_vector(agent, "scratch" + std::to_string(w));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // Readers are stopped only after every writer has joined, so they overlap the whole write phase.
  writing = false;
  for (auto& reader : readers) reader.join();
  EXPECT_GT(observed.load(), 0);

  // A second store reads from disk, so this shows the writes reached the files and not only the
  // first store's memory.
  auto fresh = make_store();
  for (auto* reading : {&store, &fresh}) {
    const VectorsSnapshot all = reading->_load_vectors("team_a");
    EXPECT_EQ(all->size(), static_cast<std::size_t>(WRITERS * PER_WRITER));
    for (int w = 0; w < WRITERS; ++w) {
      for (int i = 0; i < PER_WRITER; ++i) {
        const auto found = all->find(hash_of(w, i));
        ASSERT_TRUE(found) << hash_of(w, i);
        EXPECT_EQ(VectorList(found->data, found->data + found->size), vector_of(w, i));
      }
    }
  }
}

}  // namespace
}  // namespace nurvex::coding::vectors
