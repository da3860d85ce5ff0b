/*
 * Tests looking up a symbol in a built skeleton and returning a chain of steps from the root to
 * each node the index lists for it. The fixture builds a two-chunk tree before each test.
 * retrieve_path reads the ids with _search_bst_dict and walks the tree with _find_path_to_node,
 * and each step keeps only type, content and line. Unknown symbols, missing indexes and ids absent
 * from the tree give no chain. Malformed indexes or nodes raise InvalidInputError.
 */
#include "coding/chunking/flow/path_lookup.hpp"

#include <gtest/gtest.h>

#include "coding/chunking/flow/context_tree_builder.hpp"
#include "common/errors.hpp"

namespace nurvex::coding::chunking::flow {
namespace {

using common::Json;

// Reduces a node to the three keys a path step keeps, in that order.
Json summary(const Json& node) {
  return {{"type", node["type"]}, {"content", node["content"]}, {"line", node["line"]}};
}

class RetrievePath : public ::testing::Test {
 protected:
  // "load" is chunk 0's name and also chunk 1's keyword, so it indexes both processing nodes.
  // "save" indexes only the second.
  void SetUp() override {
    skeleton_ = ContextTreeBuilder().build(
        Json::array({
            {{"name", "load"}, {"summary", "Loads"}, {"start_line", 2}},
            {{"name", "save"}, {"keywords", {"load"}}, {"summary", "Saves"}, {"start_line", 8}},
        }),
        "src/store.py");
    tree_ = skeleton_.at("tree");
    index_ = skeleton_.at("index");
  }
  const Json& node(std::size_t i) const { return tree_.at("children").at(i); }

  Json skeleton_;
  Json tree_;
  Json index_;
};

// Chains come in index order, one per id. Each chain is the root step followed by the processing
// node's step. The end node never appears.
TEST_F(RetrievePath, OneTwoStepChainPerIndexedNodeInIndexOrder) {
  const Json root = {{"type", "start"}, {"content", "File: store.py"}, {"line", 1}};
  EXPECT_EQ(retrieve_path(tree_, index_, "load"),
            (Json{Json{root, summary(node(0))}, Json{root, summary(node(1))}}));
  EXPECT_EQ(retrieve_path(tree_, index_, "save"), (Json{Json{root, summary(node(1))}}));
}

// Matching is exact, so a different case, a prefix, the empty string and a node type all find
// nothing. An index id that does not occur in the tree is skipped rather than failing.
TEST_F(RetrievePath, NoMatchGivesNoChain) {
  for (const char* query : {"Load", "loa", "", "end"}) {
    EXPECT_EQ(retrieve_path(tree_, index_, query), Json::array()) << query;
  }
  EXPECT_EQ(retrieve_path(tree_, Json::object(), "load"), Json::array());
  EXPECT_EQ(retrieve_path(tree_, nullptr, "load"), Json::array());
  EXPECT_EQ(retrieve_path(tree_, {{"load", {"00000000"}}}, "load"), Json::array());
}

// A null or empty index yields an empty list. An index that is not an object, such as an array,
// raises.
TEST_F(RetrievePath, SearchBstDict) {
  EXPECT_EQ(_search_bst_dict(nullptr, "load"), Json::array());
  EXPECT_EQ(_search_bst_dict(Json::object(), "load"), Json::array());
  EXPECT_EQ(_search_bst_dict(index_, "missing"), Json::array());
  EXPECT_EQ(_search_bst_dict(index_, "load"), (Json{node(0)["id"], node(1)["id"]}));
  EXPECT_THROW(_search_bst_dict(Json::array({1}), "load"), InvalidInputError);
}

TEST_F(RetrievePath, RootTargetGivesOneStep) {
  EXPECT_EQ(_find_path_to_node(tree_, tree_["id"]), Json{summary(tree_)});
}

// A path passed in is placed before the steps found. A target not in the tree gives an empty
// optional rather than a partial chain.
TEST_F(RetrievePath, GivenPathIsPrefixedAndAbsentIdGivesNone) {
  const Json prefix = Json::array({{{"type", "x"}}});
  const auto chain = _find_path_to_node(tree_, node(1)["id"], prefix);
  ASSERT_TRUE(chain.has_value());
  EXPECT_EQ(*chain, (Json{prefix[0], summary(tree_), summary(node(1))}));
  EXPECT_FALSE(_find_path_to_node(tree_, "ffffffff").has_value());
}

// A branch's steps are dropped when the search backs out of it, so the chain to b does not carry
// A. The chain to a1, three levels deep, has three steps.
TEST(FindPathToNode, SiblingBranchesDoNotShareSteps) {
  const Json tree = {
      {"id", "r"},
      {"type", "start"},
      {"content", "R"},
      {"line", 1},
      {"children",
       {{{"id", "a"},
         {"type", "t"},
         {"content", "A"},
         {"line", 2},
         {"children", {{{"id", "a1"}, {"type", "t"}, {"content", "A1"}, {"line", 3}}}}},
        {{"id", "b"}, {"type", "t"}, {"content", "B"}, {"line", 4}}}}};
  const auto chain = _find_path_to_node(tree, "b");
  ASSERT_TRUE(chain.has_value());
  Json contents = Json::array();
  for (const Json& step : *chain) contents.push_back(step["content"]);
  EXPECT_EQ(contents, (Json{"R", "B"}));
  EXPECT_EQ(_find_path_to_node(tree, "a1")->size(), 3u);
}

// Each visited node must have all four keys, and a null children value raises as well.
TEST(FindPathToNode, NodeMissingAKeyFails) {
  const Json base = {{"id", "r"}, {"type", "start"}, {"content", "R"}, {"line", 1}};
  for (const char* key : {"id", "type", "content", "line"}) {
    Json tree = base;
    tree.erase(key);
    EXPECT_THROW(_find_path_to_node(tree, "r"), InvalidInputError) << key;
  }
  Json bad_children = base;
  bad_children["children"] = nullptr;
  EXPECT_THROW(_find_path_to_node(bad_children, "x"), InvalidInputError);
}

}  // namespace
}  // namespace nurvex::coding::chunking::flow
