// A skeleton built again for a file keeps the ids the stored skeleton gave the same nodes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "coding/chunking/flow/context_tree_builder.hpp"
#include "coding/store/skeleton_ids.hpp"
#include "tests/coding/store/store_fixture.hpp"

namespace nurvex::coding::store::detail {
namespace {

using testing::chunk;
using testing::parse;

Json skeleton_of(const Json& chunks) {
  return chunking::flow::ContextTreeBuilder().build(chunks, "pkg/mod.py");
}

std::string text_of(const Json& skeleton) {
  return common::dump_json(skeleton, common::JsonStyle::OneLine);
}

std::vector<std::string> node_ids(const Json& skeleton) {
  std::vector<std::string> ids = {skeleton["tree"]["id"].get<std::string>()};
  for (const Json& child : skeleton["tree"]["children"]) ids.push_back(child["id"]);
  return ids;
}

// Every id the index names is the id of a node.
void expect_index_names_nodes(const Json& skeleton) {
  const std::vector<std::string> ids = node_ids(skeleton);
  const std::set<std::string> nodes(ids.begin(), ids.end());
  for (const auto& [symbol, listed] : skeleton["index"].items()) {
    for (const Json& id : listed) EXPECT_TRUE(nodes.count(id.get<std::string>())) << symbol;
  }
}

Json three_chunks() {
  return Json::array({chunk("f", "line:1 def f(): pass", 1), chunk("g", "line:3 def g(): pass", 3),
                      chunk("h", "line:5 def h(): pass", 5)});
}

TEST(SkeletonIdsTest, AnUnchangedFileKeepsItsSkeletonText) {
  const std::string stored = text_of(skeleton_of(three_chunks()));
  Json again = skeleton_of(three_chunks());
  ASSERT_NE(text_of(again), stored);  // fresh random ids
  EXPECT_TRUE(keep_stored_node_ids(again, stored));
  EXPECT_EQ(text_of(again), stored);
}

// Nodes whose chunk changed, or which are new, take fresh ids; the others keep theirs, in the
// tree and in the index. Two alike nodes take the stored ones' ids in order.
TEST(SkeletonIdsTest, AnEditedFileKeepsTheIdsOfTheNodesItKept) {
  Json chunks = three_chunks();
  chunks.push_back(chunk("g", "line:3 def g(): pass", 3));  // alike the second
  const Json stored = skeleton_of(chunks);
  chunks[2]["summary"] = "h changed";
  chunks.push_back(chunk("k", "line:9 def k(): pass", 9));
  Json again = skeleton_of(chunks);
  const std::vector<std::string> fresh = node_ids(again);
  EXPECT_TRUE(keep_stored_node_ids(again, text_of(stored)));

  const std::vector<std::string> before = node_ids(stored);
  const std::vector<std::string> after = node_ids(again);
  ASSERT_EQ(after.size(), 7u);  // start, five chunks, end
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[2], before[2]);
  EXPECT_EQ(after[3], fresh[3]);  // changed
  EXPECT_EQ(after[4], before[4]);
  EXPECT_EQ(after[5], fresh[5]);  // new
  EXPECT_EQ(after[6], fresh[6]);  // the end node, at another line
  expect_index_names_nodes(again);
  EXPECT_EQ(again["index"]["g"], Json::array({before[2], before[4]}));
  EXPECT_EQ(again["index"]["k"], Json::array({fresh[5]}));
}

// Nothing is kept from what is no skeleton with a tree, or when a kept id would be the fresh id
// of another node as well.
TEST(SkeletonIdsTest, NothingIsKeptFromWhatCannotServe) {
  const Json built = skeleton_of(three_chunks());
  // The stored node alike g has the id f has now, and the stored f is another node.
  Json clashing = built;
  clashing["tree"]["children"][0]["content"] = "another node";
  clashing["tree"]["children"][1]["id"] = "cafecafe";
  Json with_clash = built;
  with_clash["tree"]["children"][0]["id"] = "cafecafe";
  struct Case {
    std::string stored;
    Json skeleton;
  };
  const Case cases[] = {
      {"", built},
      {"{", built},
      {"[]", built},
      {R"({"error": "x", "tree": null, "index": null})", built},
      {R"({"tree": {"id": "ffffffff", "type": "other"}})", built},
      {text_of(clashing), with_clash},
      {text_of(built), skeleton_of(Json::array({3}))},  // the builder's error form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.substr(0, 80));
    Json skeleton = c.skeleton;
    EXPECT_FALSE(keep_stored_node_ids(skeleton, c.stored));
    EXPECT_EQ(skeleton, c.skeleton);
  }
}

}  // namespace
}  // namespace nurvex::coding::store::detail
