/*
 * Checks usage_analysis on records placed with the AnalysesTest stored helper. The result lists
 * the functions and methods the file defines with their start lines, and the names other stored
 * files reach through call targets that begin with the file's module name. It also lists the
 * defined functions nothing marks as used, and the parameters whose names the body never uses. The
 * last tests cover several records at one path, a package __init__ named by its folder, and
 * malformed records.
 */
#include <gtest/gtest.h>

#include <string>

#include "analyses_fixture.hpp"
#include "common/errors.hpp"

namespace nurvex::coding::api::testing {
namespace {

using UsageAnalysis = AnalysesTest;

// Builds a parameters list of {"name": ...} objects, one per given name, in the given order.
Json params(std::initializer_list<const char*> names) {
  Json list = Json::array();
  for (const char* name : names) list.push_back(Json{{"name", name}});
  return list;
}

// The class Thing is not a defined function, while both Store.load chunks are kept. From app.py,
// "util.io.read" gives read and "util" gives util; the bare "read" adds nothing, and the repeated
// target is listed once. "self.cache.get" marks Cache.get as used, but the qualified target
// "Store.save" leaves Store.save unused.
TEST_F(UsageAnalysis, DefinedExternallyUsedAndUnusedFunctions) {
  stored("src/util.py",
         Json::array({lines("read", "function", {"def read():", "    pass"}),
                      lines("Store.save", "method", {"def save(self):", "    pass"}, 3),
                      calls(lines("Cache.get", "method", {"def get(self):", "    pass"}, 5),
                            Json::parse(R"([{"target": "self.cache.get"}])")),
                      calls(lines("Store.load", "method", {"def load(self):"}, 7),
                            Json::parse(R"([{"target": "Store.save"}])")),
                      lines("Store.load", "method", {"def load(self):"}, 9),
                      lines("Thing", "class", {"class Thing:"}, 11)}));
  stored(
      "app.py",
      Json::array({calls(chunk("main", "function", ""), Json::parse(R"([{"target": "util.io.read"},
                                                      {"target": "util"}, {"target": "read"},
                                                      {"target": "util.io.read"}])"))}));
  const Json result = api().usage_analysis("a", "./src//util.py");
  EXPECT_EQ(common::dump_json(result), common::dump_json(Json::parse(R"({
      "functions_defined": [{"name": "read", "line": 1}, {"name": "Store.save", "line": 3},
                            {"name": "Cache.get", "line": 5}, {"name": "Store.load", "line": 7},
                            {"name": "Store.load", "line": 9}],
      "functions_used_externally": ["read", "util"],
      "functions_unused": [{"name": "Store.save", "line": 3}, {"name": "Store.load", "line": 7},
                           {"name": "Store.load", "line": 9}],
      "parameters_unused": []})")));
}

// The target "self.save" marks Store.save as used by its last part. Store.run stays unused because
// nothing calls it.
TEST_F(UsageAnalysis, SelfCallsMarkMethodsUsedByShortName) {
  stored("s.py", Json::array({lines("Store.save", "method", {"def save(self):", "    pass"}),
                              calls(lines("Store.run", "method", {"def run(self):"}, 3),
                                    Json::parse(R"([{"target": "self.save"}])"))}));
  EXPECT_EQ(api().usage_analysis("a", "s.py")["functions_unused"],
            Json::parse(R"([{"name": "Store.run", "line": 3}])"));
}

// External use is gathered from other files' call targets even when this file defines no function,
// so "consts.X" yields X.
TEST_F(UsageAnalysis, ExternalUseNeedsNoDefinedFunctions) {
  stored("consts.py", Json::array({lines("block", "block", {"X = 1"})}));
  stored("app.py", Json::array({calls(chunk("main", "function", ""),
                                      Json::parse(R"([{"target": "consts.X"}])"))}));
  const Json result = api().usage_analysis("a", "consts.py");
  EXPECT_EQ(result["functions_defined"], Json::array());
  EXPECT_EQ(result["functions_used_externally"], Json({"X"}));
}

// Parameters named self or cls are never reported, in any letter case ("Self", "CLS"). For f and
// g, a name that appears only on the first line does not count as used, but g's second signature
// line does. For h, which has no start line, x in the signature counts. In k, only whole words
// count, so "value" and "val_2" do not use val.
TEST_F(UsageAnalysis, ParametersTheBodyNeverNames) {
  Json one_line = lines("f", "function", {"def f(a, self, cls): return 1"});
  one_line["parameters"] = params({"a", "self", "cls"});
  Json wrapped =
      lines("g", "function", {"def g(first,", "      second, line):", "    return Path"}, 3);
  wrapped["parameters"] = params({"first", "second", "line", "Path", "Self", "CLS", "unused"});
  Json unnumbered = chunk("h", "function", "def h(x): return 0");
  unnumbered.erase("start_line");
  unnumbered["parameters"] = params({"x", "y"});
  Json word = lines("k", "function", {"def k(val):", "    return value + val_2"}, 8);
  word["parameters"] = params({"val"});
  stored("p.py", Json::array({one_line, wrapped, unnumbered, word}));
  const Json result = api().usage_analysis("a", "p.py");
  EXPECT_EQ(common::dump_json(result["parameters_unused"], common::JsonStyle::OneLine),
            R"([{"function": "f", "param": "a", "line": 1}, )"
            R"({"function": "g", "param": "first", "line": 3}, )"
            R"({"function": "g", "param": "unused", "line": 3}, )"
            R"({"function": "h", "param": "y", "line": null}, )"
            R"({"function": "k", "param": "val", "line": 8}])");
  // Without a start line, the defined entry's line is null, and so is the line of h's unused
  // parameter.
  EXPECT_EQ(result["functions_defined"][2], Json::parse(R"({"name": "h", "line": null})"));
}

// "./m.py" normalizes to the same path as "m.py". The first record is the one analysed, and
// neither record is scanned for external calls, so m.one gets no external use.
TEST_F(UsageAnalysis, FirstOfSeveralRecordsAtThePathIsAnalysedAndAllAreLeftOutOfTheScan) {
  stored("m.py", Json::array({lines("one", "function", {"def one():"})}));
  stored(
      "./m.py",
      Json::array({calls(chunk("two", "function", ""), Json::parse(R"([{"target": "m.one"}])"))}));
  const Json result = api().usage_analysis("a", "m.py");
  EXPECT_EQ(result["functions_defined"], Json::parse(R"([{"name": "one", "line": 1}])"));
  EXPECT_EQ(result["functions_used_externally"], Json::array());
}

TEST_F(UsageAnalysis, APackageInitIsCalledByItsFolderName) {
  index_shapes_package();
  const Json result = api().usage_analysis("a", "shapes/__init__.py");
  EXPECT_EQ(result["functions_used_externally"], Json({"area"}));
  EXPECT_EQ(result["functions_unused"], Json::parse(R"([{"name": "perimeter", "line": 5}])"));
}

// Unlike summarize_context, this error message repeats the path exactly as given, not normalized.
TEST_F(UsageAnalysis, NotIndexedAndWrongForms) {
  EXPECT_EQ(api().usage_analysis("a", "./src//a.py"),
            Json::parse(R"({"status": "error", "message": "File not indexed: ./src//a.py"})"));
  Json nameless = chunk("x", "function", "");
  nameless.erase("name");
  stored("bad.py", Json::array({nameless}));
  EXPECT_THROW(api().usage_analysis("a", "bad.py"), CorruptFileError);
  // A start line given as text is only a fault when its marker is found.
  Json text_line = lines("t", "function", {"def t(a):", "  pass"});
  // Both records hold their start line as the string "1" or "7". Only "1" matches a line in the
  // content, so only text.py throws, while text2 still counts a as used.
  text_line["start_line"] = "1";
  stored("text.py", Json::array({text_line}));
  text_line["start_line"] = "7";
  text_line["parameters"] = params({"a"});
  stored("text2.py", Json::array({text_line}));
  EXPECT_THROW(api().usage_analysis("a", "text.py"), CorruptFileError);
  EXPECT_EQ(api().usage_analysis("a", "text2.py")["parameters_unused"].size(), 0u);
}

}  // namespace
}  // namespace nurvex::coding::api::testing
