/*
 * Tests the context tree builder, which turns a list of chunk dictionaries and a file path into a
 * skeleton with a tree and a symbol index. The tree's root is a start node naming the file. Its
 * children are one processing node per chunk, then an end node. The index maps each symbol from a
 * chunk's keywords and name to the ids of the nodes that carry it. Malformed input gives an error
 * with null tree and index. A builder keeps its symbols and nodes across builds. The last test
 * covers _truncate_content's display rules.
 */
#include "coding/chunking/flow/context_tree_builder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nurvex::coding::chunking::flow {
namespace {

using common::Json;

// Uses a fresh builder on each call, so no symbols carry over between checks. The default path
// makes the root read "File: main.py".
Json build(const Json& chunks, std::string_view path = "src/app/main.py") {
  return ContextTreeBuilder().build(chunks, path);
}

const Json& children(const Json& skeleton) { return skeleton.at("tree").at("children"); }

// Node ids must be exactly eight lowercase hexadecimal digits.
bool is_node_id(const Json& id) {
  if (!id.is_string()) return false;
  const auto& text = id.get_ref<const std::string&>();
  return text.size() == 8 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(ContextTreeBuilder, EmptyListGivesRootAndEndOnly) {
  const Json skeleton = build(Json::array());
  ASSERT_FALSE(skeleton.contains("error"));
  const Json& tree = skeleton.at("tree");
  EXPECT_EQ(tree["type"], "start");
  EXPECT_EQ(tree["content"], "File: main.py");
  EXPECT_EQ(tree["line"], 1);
  ASSERT_EQ(children(skeleton).size(), 1u);
  const Json& end = children(skeleton)[0];
  EXPECT_EQ(end["type"], "end");
  EXPECT_EQ(end["content"], "End of File");
  EXPECT_EQ(end["line"], 1);
  EXPECT_EQ(skeleton.at("index"), Json::object());
}

// The key order of the skeleton and of each node is fixed. Every node has an empty scope, and
// processing and end nodes have no children. A chunk's shown text comes from its content, or from
// its summary when that is set. Each processing node's line is its chunk's start_line.
TEST(ContextTreeBuilder, BuiltFormLayout) {
  const Json skeleton = build(Json::array({
      {{"name", "f"}, {"content", "line:3 def f():"}, {"start_line", 3}, {"end_line", 4}},
      {{"name", "g"}, {"summary", "Code unit: g"}, {"start_line", 6}, {"end_line", 9}},
  }));
  std::vector<std::string> keys;
  for (const auto& entry : skeleton.items()) keys.push_back(entry.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"tree", "index"}));

  const Json& tree = skeleton.at("tree");
  std::vector<std::string> node_keys;
  for (const auto& entry : tree.items()) node_keys.push_back(entry.key());
  EXPECT_EQ(node_keys,
            (std::vector<std::string>{"id", "type", "content", "line", "scope", "children"}));
  EXPECT_TRUE(is_node_id(tree["id"]));
  EXPECT_EQ(tree["scope"], Json::array());

  const Json& nodes = children(skeleton);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0]["type"], "processing");
  EXPECT_EQ(nodes[0]["content"], "line:3 def f():");
  EXPECT_EQ(nodes[0]["line"], 3);
  EXPECT_EQ(nodes[1]["content"], "Code unit: g");
  EXPECT_EQ(nodes[1]["line"], 6);
  EXPECT_EQ(nodes[2]["type"], "end");
  EXPECT_EQ(nodes[2]["line"], 9);  // the last chunk's end line
  for (const Json& node : nodes) {
    EXPECT_TRUE(is_node_id(node["id"]));
    EXPECT_EQ(node["scope"], Json::array());
    EXPECT_EQ(node["children"], Json::array());
  }
  EXPECT_EQ(skeleton.at("index"), (Json{{"f", {nodes[0]["id"]}}, {"g", {nodes[1]["id"]}}}));
}

// A chunk with no keys is accepted. Missing content shows as empty text, and missing line values
// read as 0 for both the processing node and the end node. Such a chunk adds no symbols.
TEST(ContextTreeBuilder, EmptyChunkShowsNothingAtLineZero) {
  const Json skeleton = build(Json::array({Json::object()}));
  const Json& nodes = children(skeleton);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]["content"], "");
  EXPECT_EQ(nodes[0]["line"], 0);
  EXPECT_EQ(nodes[1]["line"], 0);
  EXPECT_EQ(skeleton.at("index"), Json::object());
}

// The root shows only the text after the last '/'; backslashes are not separators, and an empty
// path leaves nothing after "File: ".
TEST(ContextTreeBuilder, RootNamesTheFile) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"src/app/main.py", "File: main.py"},
      {"main.py", "File: main.py"},
      {"src/app/", "File: "},
      {"", "File: "},
      {"C:\\src\\x.py", "File: C:\\src\\x.py"},
  };
  for (const auto& [path, content] : cases) {
    EXPECT_EQ(build(Json::array(), path).at("tree")["content"], content) << path;
  }
}

// A summary that is empty, null, false, zero or an empty container falls back to content. A
// non-empty text summary is shown even when content is not text. Compare the failure table below:
// a summary of 5, true or a non-empty container is rejected there. The shown text is trimmed of
// surrounding whitespace.
TEST(ContextTreeBuilder, SummaryWinsOverContentUnlessEmpty) {
  struct Case {
    const char* what;
    Json chunk;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"summary", {{"content", "line:1 x = 1"}, {"summary", "Sets x"}}, "Sets x"},
      {"summary with odd content", {{"content", 5}, {"summary", "Sets x"}}, "Sets x"},
      {"empty summary", {{"content", "line:1 x = 1"}, {"summary", ""}}, "line:1 x = 1"},
      {"null summary", {{"content", "line:1 x"}, {"summary", nullptr}}, "line:1 x"},
      {"false summary", {{"content", "line:1 x"}, {"summary", false}}, "line:1 x"},
      {"zero summary", {{"content", "line:1 x"}, {"summary", 0}}, "line:1 x"},
      {"empty list summary", {{"content", "line:1 x"}, {"summary", Json::array()}}, "line:1 x"},
      {"empty dict summary", {{"content", "line:1 x"}, {"summary", Json::object()}}, "line:1 x"},
      {"content trimmed", {{"content", "   padded  "}}, "padded"},
  };
  for (const auto& c : cases) {
    const Json skeleton = build(Json::array({c.chunk}));
    ASSERT_FALSE(skeleton.contains("error")) << c.what << ": " << skeleton.dump();
    EXPECT_EQ(children(skeleton)[0]["content"], c.shown) << c.what;
  }
}

// Numeric line values are cut toward zero, so 3.9 becomes 3 and -2.5 becomes -2. True counts as 1.
// This holds both for the processing node's start_line and for the end node's end_line.
TEST(ContextTreeBuilder, LineNumbersAreCutToIntegers) {
  struct Case {
    Json value;
    std::int64_t line;
  };
  const std::vector<Case> cases = {{7, 7}, {3.9, 3}, {-2.5, -2}, {true, 1}, {0.0, 0}};
  for (const auto& c : cases) {
    const Json skeleton = build(Json::array({{{"start_line", c.value}, {"end_line", c.value}}}));
    ASSERT_FALSE(skeleton.contains("error")) << c.value.dump();
    EXPECT_EQ(children(skeleton)[0]["line"], c.line) << c.value.dump();
    EXPECT_EQ(children(skeleton)[1]["line"], c.line) << c.value.dump();
  }
}

// A keyword given as text is split into code points, and a dictionary contributes its keys. The
// name is added after the keywords. Empty and differently cased strings stay distinct symbols. The
// list row shows index order is not insertion order: "config" comes before "zeta" although it was
// listed after it. Falsy names such as "", 0 and null add nothing rather than failing.
TEST(ContextTreeBuilder, SymbolsFromKeywordsAndName) {
  struct Case {
    const char* what;
    Json chunk;
    std::vector<std::string> symbols;  // index keys in order
  };
  const std::vector<Case> cases = {
      {"list",
       {{"keywords", {"main", "load", "zeta", "config", "parse"}}},
       {"main", "load", "config", "zeta", "parse"}},
      {"text gives characters", {{"keywords", "ba\xc3\xa9"}}, {"b", "a", "\xc3\xa9"}},
      {"dictionary gives keys", {{"keywords", {{"m", 1}, {"a", 2}}}}, {"m", "a"}},
      {"name after keywords", {{"keywords", {"m"}}, {"name", "a"}}, {"m", "a"}},
      {"empty and cased keywords stay", {{"keywords", {"", "Load", "load"}}}, {"", "Load", "load"}},
      {"empty name adds nothing", {{"name", ""}}, {}},
      {"false-like name adds nothing", {{"name", 0}, {"keywords", Json::array()}}, {}},
      {"null name adds nothing", {{"name", nullptr}, {"keywords", ""}}, {}},
  };
  for (const auto& c : cases) {
    const Json skeleton = build(Json::array({c.chunk}));
    ASSERT_FALSE(skeleton.contains("error")) << c.what << ": " << skeleton.dump();
    std::vector<std::string> keys;
    for (const auto& entry : skeleton.at("index").items()) keys.push_back(entry.key());
    EXPECT_EQ(keys, c.symbols) << c.what;
  }
}

// Each symbol's id list follows chunk order and holds a node at most once, even when a chunk
// repeats the keyword or also has it as its name.
TEST(ContextTreeBuilder, SymbolIdsInChunkOrderWithoutRepeats) {
  const Json skeleton = build(Json::array({
      {{"name", "load"}, {"keywords", {"load", "load", "io"}}},
      {{"name", "save"}, {"keywords", {"load"}}},
  }));
  const Json& nodes = children(skeleton);
  const Json& index = skeleton.at("index");
  EXPECT_EQ(index.at("load"), (Json{nodes[0]["id"], nodes[1]["id"]}));
  EXPECT_EQ(index.at("io"), Json{nodes[0]["id"]});
  EXPECT_EQ(index.at("save"), Json{nodes[1]["id"]});
}

// Only the last chunk's end_line is read, so a text end_line in an earlier chunk is never checked
// and causes no error.
TEST(ContextTreeBuilder, OnlyTheLastChunksEndLineIsRead) {
  const Json skeleton = build(Json::array({{{"end_line", "bad"}}, {{"end_line", 12}}}));
  ASSERT_FALSE(skeleton.contains("error"));
  EXPECT_EQ(children(skeleton)[2]["line"], 12);
}

// Every row must give the failed form: keys in the order error, tree, index, a non-empty error
// message, and null tree and index. Rejected inputs include a name or summary of 5, true or a
// non-empty container. Non-text content fails once the summary is empty, and any non-numeric
// start_line fails, NaN included. A bad chunk after a good one still fails the whole build.
TEST(ContextTreeBuilder, EachFailureGivesTheFailedForm) {
  struct Case {
    const char* what;
    Json chunks;
  };
  const std::vector<Case> cases = {
      {"chunks not a list", {{"content", "x"}}},
      {"chunks null", nullptr},
      {"chunk is a number", Json::array({5})},
      {"chunk is a text", Json::array({"chunk"})},
      {"chunk is a list", Json::array({Json::array()})},
      {"keywords null", Json::array({{{"keywords", nullptr}}})},
      {"keywords number", Json::array({{{"keywords", 3}}})},
      {"keywords boolean", Json::array({{{"keywords", true}}})},
      {"keyword not text", Json::array({{{"keywords", {"ok", 1}}}})},
      {"keyword null", Json::array({{{"keywords", {nullptr}}}})},
      {"name number", Json::array({{{"name", 5}}})},
      {"name true", Json::array({{{"name", true}}})},
      {"name list", Json::array({{{"name", {"f"}}}})},
      {"summary number", Json::array({{{"summary", 5}}})},
      {"summary true", Json::array({{{"summary", true}}})},
      {"summary list", Json::array({{{"summary", {"s"}}}})},
      {"summary dictionary", Json::array({{{"summary", {{"a", 1}}}}})},
      {"content null", Json::array({{{"content", nullptr}}})},
      {"content number", Json::array({{{"content", 5}}})},
      {"content list under empty summary", Json::array({{{"content", {"x"}}, {"summary", ""}}})},
      {"start_line text", Json::array({{{"start_line", "3"}}})},
      {"start_line null", Json::array({{{"start_line", nullptr}}})},
      {"start_line list", Json::array({{{"start_line", {3}}}})},
      {"start_line NaN", Json::array({{{"start_line", std::nan("")}}})},
      {"last end_line text", Json::array({Json::object(), {{"end_line", "9"}}})},
      {"last end_line null", Json::array({{{"end_line", nullptr}}})},
      {"later chunk fails", Json::array({{{"name", "ok"}}, 7})},
  };
  for (const auto& c : cases) {
    const Json skeleton = build(c.chunks);
    std::vector<std::string> keys;
    for (const auto& entry : skeleton.items()) keys.push_back(entry.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"error", "tree", "index"})) << c.what;
    EXPECT_TRUE(skeleton["error"].is_string() && !skeleton["error"].get<std::string>().empty())
        << c.what;
    EXPECT_TRUE(skeleton["tree"].is_null()) << c.what;
    EXPECT_TRUE(skeleton["index"].is_null()) << c.what;
  }
}

// Ids are generated anew on each build, so identical input gives different ids for both the root
// and the chunk nodes.
TEST(ContextTreeBuilder, IdsAreFreshOnEveryBuild) {
  const Json chunks = Json::array({{{"name", "f"}}});
  const Json first = build(chunks);
  const Json second = build(chunks);
  EXPECT_NE(first.at("tree")["id"], second.at("tree")["id"]);
  EXPECT_NE(children(first)[0]["id"], children(second)[0]["id"]);
}

// One builder keeps its index and node map across builds, so the second file's index still holds
// "first". Per the expected count, the node map gains a root and a processing node for each build,
// and end nodes are not counted.
TEST(ContextTreeBuilder, SymbolsAccumulateInOneBuilder) {
  ContextTreeBuilder builder;
  builder.build(Json::array({{{"name", "first"}}}), "a.py");
  const Json second = builder.build(Json::array({{{"name", "second"}}}), "b.py");
  EXPECT_TRUE(second.at("index").contains("first"));
  EXPECT_EQ(builder.node_map.size(), 4u);  // two roots and two processing nodes
}

// Symbols are added as each keyword is read, so "early" stays in bst while "late", after the bad
// keyword, never arrives. The processing node is already in node_map when the failure happens.
TEST(ContextTreeBuilder, SymbolsBeforeAFailureStayInTheBuilder) {
  ContextTreeBuilder builder;
  const Json failed = builder.build(Json::array({{{"keywords", {"early", 1, "late"}}}}), "a.py");
  ASSERT_TRUE(failed.contains("error"));
  EXPECT_EQ(builder.bst.search("early").size(), 1u);
  EXPECT_TRUE(builder.bst.search("late").empty());
  EXPECT_EQ(builder.node_map.size(), 2u);  // the root and the processing node
}

// Only the first line is shown, trimmed. If the second line starts with triple quotes, it is
// joined on with one space; a docstring on the third line is not. Lines break at Python's line
// boundaries, so \v, \x1c and the paragraph separator split, while \x1f is only trimmed. The
// default cut is 500 code points. "..." is added only when the text was cut and the input had more
// than one line.
TEST(TruncateContent, DisplayForm) {
  const std::string a600(600, 'a');
  const std::string a500(500, 'a');
  std::string e600;
  std::string e500;
  for (int i = 0; i < 600; ++i) e600 += "\xc3\xa9";
  for (int i = 0; i < 500; ++i) e500 += "\xc3\xa9";
  struct Case {
    const char* what;
    std::string content;
    std::string shown;
  };
  // In the joined docstring row, "def f(): \"\"\"" is 12 code points, so 488 more characters fill
  // the 500-point limit before the dots.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"one long line is cut without dots", a600, a500},
      {"cut counts code points", e600, e500},
      {"two lines, long first line", a600 + "\nb", a500 + "..."},
      {"trailing break is one line", a600 + "\n", a500},
      {"only the first line", "  first  \nsecond\nthird", "first"},
      {"docstring line joins", "def f():\n    \"\"\"Doc.\"\"\"\n    pass",
       "def f(): \"\"\"Doc.\"\"\""},
      {"docstring from the third line does not", "def f():\n\n    \"\"\"Doc.\"\"\"", "def f():"},
      {"leading blank lines show nothing", "\n\ndef f():", ""},
      {"breaks at Python line boundaries", "a\vb", "a"},
      {"paragraph separator breaks",
       "a\xe2\x80\xa9"
       "b",
       "a"},
      {"file separator breaks",
       "a\x1c"
       "b",
       "a"},
      {"unit separator does not break but is trimmed",
       "\x1f"
       "a\x1f"
       "b\x1f",
       "a\x1f"
       "b"},
      {"ideographic space is trimmed",
       "\xe3\x80\x80"
       "a\xe3\x80\x80",
       "a"},
      {"CR LF is one break", "a\r\n\"\"\"d\"\"\"", "a \"\"\"d\"\"\""},
      {"joined docstring cut with dots", "def f():\n\"\"\"" + a600,
       "def f(): \"\"\"" + std::string(488, 'a') + "..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ContextTreeBuilder::_truncate_content(c.content), c.shown) << c.what;
  }
  // The limit can be passed explicitly. A second line alone adds no dots when the first line fits,
  // as "abc\nx" shows.
  EXPECT_EQ(ContextTreeBuilder::_truncate_content("abcdef", 3), "abc");
  EXPECT_EQ(ContextTreeBuilder::_truncate_content("abcdef\nx", 3), "abc...");
  EXPECT_EQ(ContextTreeBuilder::_truncate_content("abc\nx", 3), "abc");
}

}  // namespace
}  // namespace nurvex::coding::chunking::flow
