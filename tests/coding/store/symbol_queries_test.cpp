// Symbol references, imports of a file and importers of a module.
#include "coding/store/import_scan.hpp"
#include "store_fixture.hpp"

namespace nurvex::coding::store::testing {
namespace {

// Builds a function chunk whose end_line is always two past start_line, so a chunk starting at 12
// ends at 14. Keywords default to an empty array.
Json named_chunk(const std::string& name, const std::string& content, Json keywords = Json::array(),
                 int start_line = 1) {
  Json c = Json::object();
  c["name"] = name;
  c["type"] = "function";
  c["content"] = content;
  c["start_line"] = start_line;
  c["end_line"] = start_line + 2;
  c["keywords"] = std::move(keywords);
  return c;
}

class SymbolQueryTest : public StoreTest {
 protected:
  // Stores directly, bypassing the symbol index.
  void save(const Json& records) { store()._save_agent_data("a1", "file_contexts", records); }
  // Wraps chunks in a file record keyed by file_path, the shape the store reads back from
  // file_contexts.
  Json file(const std::string& path, const Json& chunks) {
    return Json{{"file_path", path}, {"chunks", chunks}};
  }
};

// Each case lists the expected references in stored chunk order. A name equal to the symbol in any
// case is a definition, and a name containing it is a usage. A keyword equal to it in any case is
// a keyword match. 'pars' finds nothing because keywords must match whole, unlike names.
TEST_F(SymbolQueryTest, MatchReasons) {
  save(Json::array({file("a.py", Json::array({named_chunk("load", "x"),
                                              named_chunk("load_config", "y"),
                                              named_chunk("other", "z", {"Parser"}),
                                              named_chunk("\xc3\xbc" "ber", "w")}))}));
  const struct {
    std::string symbol;
    std::vector<std::pair<std::string, std::string>> references;  // chunk name, reason
  } cases[] = {
      {"Load", {{"load", "definition"}, {"load_config", "usage"}}},
      {"parser", {{"other", "keyword"}}},
      {"pars", {}},
      {"\xc3\x9c" "BER", {{"\xc3\xbc" "ber", "definition"}}},
  };
  // The last case expects a multi-byte name written in a different case to match as a definition,
  // so case folding has to reach beyond ASCII.
  for (const auto& c : cases) {
    Json result = store().find_symbol_references("a1", c.symbol);
    EXPECT_EQ(result["symbol"], c.symbol);
    std::vector<std::pair<std::string, std::string>> found;
    for (auto& reference : result["references"]) {
      found.emplace_back(reference["chunk_name"], reference["match_reason"]);
    }
    EXPECT_EQ(found, c.references) << c.symbol;
  }
}

// plain.py holds the same call text but is never counted. jobs.py counts once its chunk named RUN
// is stored beside the caller. The one reference comes from the caller's content, as a usage, and
// not from RUN, whose name does not contain run_job.
TEST_F(SymbolQueryTest, ContentCountsOnlyInFilesOfTheIndex) {
  Json user = named_chunk("caller", "line:1 run_job()");
  store().store_file_chunks("a1", "plain.py", Json::array({user}));
  EXPECT_EQ(store().find_symbol_references("a1", "run_job")["total_references"], 0);
  store().store_file_chunks("a1", "jobs.py", Json::array({user, named_chunk("RUN", "x")}));
  Json result = store().find_symbol_references("a1", "run_job");
  ASSERT_EQ(result["total_references"], 1);
  EXPECT_EQ(result["references"][0]["file_path"], "jobs.py");
  EXPECT_EQ(result["references"][0]["match_reason"], "usage");
}

TEST_F(SymbolQueryTest, ReferenceRecordAndCounts) {
  const std::string exact(200, 'a');
  const std::string longer = std::string(199, 'b') + "\xc3\xa9\xc3\xa9";  // 201 code points
  save(Json::array({file("a.py", Json::array({named_chunk("f1", exact), named_chunk("f2", longer)})),
                    file("b.py", Json::array({named_chunk("f3", "x")})), Json{{"chunks", Json::array({Json::object()})}}}));
  // Context keeps at most 200 code points. The 200-byte ASCII text comes back whole. The
  // 201-code-point text keeps its first 200 (199 b's and one two-byte code point) and gains '...',
  // so it is cut by code points and not by bytes.
  Json result = store().find_symbol_references("a1", "f");
  // Three chunk names contain f, spread over a.py and b.py. The bare record without path or name
  // does not match, so files_matched is 2.
  EXPECT_EQ(result["total_references"], 3);
  EXPECT_EQ(result["files_matched"], 2);
  EXPECT_EQ(result["references"][0]["context"], exact);
  EXPECT_EQ(result["references"][1]["context"], std::string(199, 'b') + "\xc3\xa9...");
  EXPECT_EQ(result["references"][0],
            (Json{{"file_path", "a.py"}, {"chunk_name", "f1"}, {"chunk_type", "function"},
                  {"start_line", 1}, {"end_line", 3}, {"context", exact},
                  {"match_reason", "usage"}}));

  Json all = store().find_symbol_references("a1", "");
  EXPECT_EQ(all["total_references"], 4);
  EXPECT_EQ(all["references"][3],
            (Json{{"file_path", ""}, {"chunk_name", "unknown"}, {"chunk_type", "unknown"},
                  {"start_line", 0}, {"end_line", 0}, {"context", ""},
                  {"match_reason", "definition"}}));
}

TEST_F(SymbolQueryTest, ImportsOfAFile) {
  save(Json::array({file("src/app.py",
                         Json::array({named_chunk("m", "line:1 import os line:2 from app.models import User line:3 import os"),
                                      named_chunk("n", "line:12     import json, re line:13 import os.path as p", {}, 12),
                                      named_chunk("o", "line:20 from . import x line:21 import json", {}, 20)}))}));
  // The path is normalized before lookup, so ./src/x/../app.py finds src/app.py. Each module is
  // listed once, at its first occurrence, so the second import os and the later import json are
  // dropped. Only the first name after import is taken, with no alias. raw ends at the module for
  // direct imports and at the word import for from-imports. line is the chunk's start_line, not
  // the number in the line: marker.
  EXPECT_EQ(store().get_file_imports("a1", "./src/x/../app.py"), parse(R"([
    {"raw": "line:1 import os", "module": "os", "type": "direct_import", "line": 1},
    {"raw": "line:2 from app.models import", "module": "app.models", "type": "from_import", "line": 1},
    {"raw": "line:12     import json", "module": "json", "type": "direct_import", "line": 12},
    {"raw": "line:13 import os.path", "module": "os.path", "type": "direct_import", "line": 12},
    {"raw": "line:20 from . import", "module": ".", "type": "from_import", "line": 20}])"));
  // An unknown path and an unknown agent both give an empty array rather than an error.
  EXPECT_EQ(store().get_file_imports("a1", "other.py"), Json::array());
  EXPECT_EQ(store().get_file_imports("unseen", "src/app.py"), Json::array());
}

TEST_F(SymbolQueryTest, ImportExpressionIsUnicodeAware) {
  const struct {
    std::string content;
    std::string raw;
    std::string module;
  } cases[] = {
      {"line:1\xe3\x80\x80import\xc2\xa0os", "line:1\xe3\x80\x80import\xc2\xa0os", "os"},  // U+3000, U+00A0
      {"import\x1cos", "import\x1cos", "os"},                                            // U+001C
      {"line:\xd9\xa3 import x", "line:\xd9\xa3 import x", "x"},                         // Arabic-Indic 3
      {"from \xd0\xbc\xd0\xbe\xd0\xb4 import y", "from \xd0\xbc\xd0\xbe\xd0\xb4 import", "\xd0\xbc\xd0\xbe\xd0\xb4"},
      {"reimport\xe1\xa0\x8ez", "", ""},  // U+180E is not whitespace for Python
      {"# important stuff", "", ""},
  };
  // file_imports_of scans one file record without any store. An empty expected module marks a case
  // that must yield no import at all.
  for (const auto& c : cases) {
    Json imports = file_imports_of(file("a.py", Json::array({named_chunk("m", c.content)})));
    if (c.module.empty()) {
      EXPECT_TRUE(imports.empty()) << c.content;
      continue;
    }
    ASSERT_EQ(imports.size(), 1u) << c.content;
    EXPECT_EQ(imports[0]["raw"], c.raw);
    EXPECT_EQ(imports[0]["module"], c.module);
  }
}

TEST_F(SymbolQueryTest, Importers) {
  save(Json::array({
      file("shop/billing.py", Json::array({named_chunk("c", "line:1 class Invoice: pass")})),
      file("a.py", Json::array({named_chunk("x", "  line:1 from shop.billing import Invoice \xe3\x80\x80", {}, 4),
                                named_chunk("y", "line:9 from shop.billing import Tax", {}, 9)})),
      file("b.py", Json::array({named_chunk("x", "line:1 import os"),
                                named_chunk("y", "line:5 BILLING = 1 line:6 import sys", {}, 5)})),
      file("c.py", Json::array({named_chunk("x", "line:1 billing()")})),
  }));
  // Matching ignores case and reports one entry per file, taken from its first matching chunk, so
  // a.py's second import of shop.billing is left out. import_statement is trimmed of surrounding
  // whitespace, and line is the chunk's start_line. b.py matches through a chunk that both imports
  // something and mentions BILLING. c.py mentions billing without any import, and shop/billing.py
  // only defines it.
  EXPECT_EQ(store().find_importers("a1", "Shop.Billing"), parse(R"([
      {"file_path": "a.py", "import_statement": "line:1 from shop.billing import Invoice", "line": 4},
      {"file_path": "b.py", "import_statement": "line:5 BILLING = 1 line:6 import sys", "line": 5}])"));
  // With a trailing dot, and with an empty name, both importing files match by their first chunk
  // holding an import, which for b.py is now import os.
  Json every = store().find_importers("a1", "shop.");
  ASSERT_EQ(every.size(), 2u);
  EXPECT_EQ(every[0]["file_path"], "a.py");
  EXPECT_EQ(every[1]["import_statement"], "line:1 import os");
  EXPECT_EQ(store().find_importers("a1", "").size(), 2u);
}

}  // namespace
}  // namespace nurvex::coding::store::testing
