/*
 * Tests BSTIndex, an unbalanced binary search tree that maps string keys to lists of node ids. The
 * tests build trees with insert and check the flat form from to_dict, which lists keys in
 * pre-order. They also check search, which matches keys exactly, and shape in the public
 * root/left/right links. The last two tests use chains as deep as the number of keys. They check
 * that insert, search, to_dict and destruction all work on a small thread stack.
 */
#include "coding/chunking/flow/bst_index.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace nurvex::coding::chunking::flow {
namespace {

using common::Json;
using Insert = std::pair<std::string, std::string>;  // key, node id

// Inserts in the given order, since the order alone decides the tree's shape.
BSTIndex index_of(const std::vector<Insert>& inserts) {
  BSTIndex index;
  for (const auto& [key, id] : inserts) index.insert(key, id);
  return index;
}

// Flat order is pre-order, not sorted order. In the example, "main" is the root, with "load" on
// its left and "zeta" on its right. "config" goes left of "load", and "parse" goes left of "zeta"
// because "p" sorts before "z". The walk is therefore main, load, config, zeta, parse. Keys
// compare by byte value: " " < "P" < "Z" < "a" < "p".
TEST(BSTIndex, FlatFormFollowsInsertionShape) {
  struct Case {
    const char* what;
    std::vector<Insert> inserts;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"empty", {}, Json::object()},
      {"pre-order of the example tree",
       {{"main", "1"}, {"load", "2"}, {"zeta", "3"}, {"config", "4"}, {"parse", "5"}},
       {{"main", {"1"}}, {"load", {"2"}}, {"config", {"4"}}, {"zeta", {"3"}}, {"parse", {"5"}}}},
      {"ascending keys stay ascending",
       {{"a", "1"}, {"b", "1"}, {"c", "1"}, {"d", "1"}},
       {{"a", {"1"}}, {"b", {"1"}}, {"c", {"1"}}, {"d", {"1"}}}},
      {"descending keys stay descending",
       {{"d", "1"}, {"c", "1"}, {"b", "1"}, {"a", "1"}},
       {{"d", {"1"}}, {"c", {"1"}}, {"b", {"1"}}, {"a", {"1"}}}},
      {"same id twice is kept once", {{"k", "1"}, {"k", "1"}}, {{"k", {"1"}}}},
      {"ids keep first-insertion order", {{"k", "1"}, {"k", "2"}, {"k", "1"}}, {{"k", {"1", "2"}}}},
      {"case and blanks make separate keys; code point order",
       {{"parse", "1"}, {"Parse", "2"}, {" parse", "3"}, {"Zeta", "4"}, {"alpha", "5"}},
       {{"parse", {"1"}}, {"Parse", {"2"}}, {" parse", {"3"}}, {"Zeta", {"4"}}, {"alpha", {"5"}}}},
      {"empty key orders first",
       {{"m", "1"}, {"", "2"}, {"a", "3"}},
       {{"m", {"1"}}, {"", {"2"}}, {"a", {"3"}}}},
      {"non-ASCII orders by code point",
       {{"\xc3\xa9", "1"}, {"z", "2"}, {"\xe6\x97\xa5", "3"}},
       {{"\xc3\xa9", {"1"}}, {"z", {"2"}}, {"\xe6\x97\xa5", {"3"}}}},
  };
  // Dumps are compared because they keep member order, which the expected pre-order depends on.
  for (const auto& c : cases) {
    EXPECT_EQ(index_of(c.inserts).to_dict().dump(), c.expected.dump()) << c.what;
  }
}

// A proper prefix sorts before the longer key. "B" (0x42) sorts before "a" (0x61), so it lands on
// the left.
TEST(BSTIndex, PrefixOrderAndTreeShape) {
  // "ab" after "a" (a proper prefix orders first), "B" before "a".
  const BSTIndex index = index_of({{"a", "1"}, {"ab", "2"}, {"B", "3"}});
  ASSERT_NE(index.root, nullptr);
  EXPECT_EQ(index.root->right->key, "ab");
  EXPECT_EQ(index.root->left->key, "B");
}

TEST(BSTIndex, SearchIsExact) {
  const BSTIndex index = index_of({{"load", "1"}, {"load", "2"}, {"config", "3"}});
  EXPECT_EQ(index.search("load"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(index.search("config"), (std::vector<std::string>{"3"}));
  // Near misses (a prefix, another case, a trailing blank, the empty key) all return an empty
  // list.
  for (const char* miss : {"loa", "Load", "load ", "", "zzz"}) {
    EXPECT_TRUE(index.search(miss).empty()) << miss;
  }
  EXPECT_TRUE(BSTIndex().search("x").empty());
}

// Zero-pads to seven digits so that string order matches number order: 42 gives "k0000042". For
// -1, "%07d" gives "k-000001", and "-" sorts below "0", so that key falls before "k0000000".
std::string key_of(int i) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "k%07d", i);
  return buffer;
}

// Runs `body` on a thread with a small stack (256 KiB), where recursion over a long chain
// would overflow.
void run_with_small_stack(std::function<void()> body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // At 256 KiB, recursion one frame per node across 100000 nodes would exhaust the stack.
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  auto start = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  // The std::function is passed by address and stays alive because the thread is joined before
  // return.
  ASSERT_EQ(pthread_create(&thread, &attributes, start, &body), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// A chain as deep as the keys are many: every walk must be a loop, and so must teardown.
TEST(BSTIndex, LongSortedChainsNeedNoDeepStack) {
  // The chain is linked by hand through the child pointers. Building it with insert would walk the
  // growing chain on every key, which is quadratic.
  constexpr int DEPTH = 100000;
  for (const bool ascending : {true, false}) {
    run_with_small_stack([ascending] {
      BSTIndex index;
      index.insert(key_of(ascending ? 0 : DEPTH - 1), "n");
      BSTNode* tail = index.root.get();
      for (int i = 1; i < DEPTH; ++i) {
        const int k = ascending ? i : DEPTH - 1 - i;
        auto& next = ascending ? tail->right : tail->left;
        next = std::make_unique<BSTNode>(key_of(k), std::vector<std::string>{"n"});
        tail = next.get();
      }
      const int beyond = ascending ? DEPTH : -1;
      // The key just past the tail must walk the full chain. Inserting it a second time must not
      // add a second "m".
      index.insert(key_of(beyond), "m");
      index.insert(key_of(beyond), "m");
      EXPECT_EQ(index.search(key_of(beyond)), std::vector<std::string>{"m"});
      // A key in the middle of the chain is found after a walk of about 50000 links.
      EXPECT_EQ(index.search(key_of(DEPTH / 2)), std::vector<std::string>{"n"});

      const Json flat = index.to_dict();
      // A chain's pre-order equals its link order, so the first key is the root and the last is
      // the one added beyond the tail.
      ASSERT_EQ(flat.size(), static_cast<std::size_t>(DEPTH + 1));
      EXPECT_EQ(flat.begin().key(), key_of(ascending ? 0 : DEPTH - 1));
      EXPECT_EQ((--flat.end()).key(), key_of(beyond));
    });
  }
}

// Sorted inserts through insert itself build a right-leaning chain, whose flat form comes out
// ascending.
TEST(BSTIndex, SortedInsertsFormAChainInOrder) {
  BSTIndex index;
  constexpr int COUNT = 3000;
  for (int i = 0; i < COUNT; ++i) index.insert(key_of(i), "n");
  const Json flat = index.to_dict();
  int i = 0;
  for (const auto& entry : flat.items()) EXPECT_EQ(entry.key(), key_of(i++));
  EXPECT_EQ(i, COUNT);
}

}  // namespace
}  // namespace nurvex::coding::chunking::flow
