/*
 * Checks dependency_graph against records written by hand into an agent's file list, and once
 * against a package indexed from disk. Each requested path gets a report of its imports and
 * importers, calls out and in, external packages, functions no other file calls, and a one-line
 * summary. A depth of two or more adds one level of transitive imports. The fixture stores
 * src/util.py, which has an import, a helper that calls itself and two uncalled functions, and
 * app.py, whose main imports util and calls it in several forms. Further tests cover path keys,
 * the ten-path limit, matching importers by whole module name, package __init__ files and records
 * of the wrong form.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyses_fixture.hpp"
#include "common/errors.hpp"

namespace nurvex::coding::api::testing {
namespace {

using Paths = std::vector<std::string>;

class DependencyGraph : public AnalysesTest {
 protected:
  void SetUp() override {
    AnalysesTest::SetUp();
    stored(
        "src/util.py",
        Json::array({lines("os", "import", {"import os"}),
                     calls(lines("parse", "function", {"def parse(text):", "    return text"}, 3),
                           Json::array()),
                     calls(lines("helper", "function", {"def helper():", "    helper()"}, 6),
                           Json::parse(R"([{"target": "helper", "line": 7}])")),
                     lines("orphan", "function", {"def orphan():", "    pass"}, 9),
                     lines("read", "function", {"def read():", "    pass"}, 11)}));
    // main's import lines name pkg.util and util. Its calls go to util.parse, util, utility.read
    // and a bare read.
    stored(
        "app.py",
        Json::array({calls(lines("main", "function", {"from pkg.util import parse", "import util"}),
                           Json::parse(R"([{"target": "util.parse", "line": 5},
                                              {"target": "util", "line": 6},
                                              {"target": "utility.read", "line": 7},
                                              {"target": "read", "line": 8}])"))}));
  }
};

TEST_F(DependencyGraph, FullReportOfOneFile) {
  // The result is keyed by the path as given, while file_path shows the stored "src/util.py" it
  // matched.
  const Json result = api().dependency_graph("a", {"./src//util.py"});
  const Json expected = Json::parse(R"({"status": "ok", "results": {"./src//util.py": {
      "status": "ok", "file": "util.py", "file_path": "src/util.py",
      "imports": ["os"],
      "imported_by": ["app.py"],
      "calls_to": [{"target": "helper", "from": "helper", "line": 7, "signature": "",
                    "parameters_passed": "", "return_used_as": ""}],
      "called_by": [{"caller": "main", "caller_file": "app.py", "line": 5},
                    {"caller": "main", "caller_file": "app.py", "line": 6}],
      "external_packages": {},
      "unused_functions": [{"function": "orphan", "line": 9, "reason": "no_external_callers"},
                           {"function": "read", "line": 11, "reason": "no_external_callers"}],
      "graph_summary": "util.py depends on 1 modules and is used by 1 modules"}}})");
  EXPECT_EQ(common::dump_json(result), common::dump_json(expected));
}

TEST_F(DependencyGraph, TransitiveImportsFollowOneLevelFromDepthTwoOn) {
  // At depth 1 the transitive_imports key is absent, not empty.
  EXPECT_FALSE(api().dependency_graph("a", {"app.py"}, 1)["results"]["app.py"].contains(
      "transitive_imports"));
  const Json two = api().dependency_graph("a", {"app.py"}, 2)["results"]["app.py"];
  EXPECT_EQ(two["imports"], Json({"pkg.util", "util"}));
  // Both of app.py's imports lead to src/util.py, so its import of os appears once for each, each
  // time via "util".
  EXPECT_EQ(two["transitive_imports"],
            Json::parse(R"([{"via": "util", "module": "os"}, {"via": "util", "module": "os"}])"));
  // Any depth above 2 gives the same report as depth 2: only one level is followed.
  EXPECT_EQ(api().dependency_graph("a", {"app.py"}, 5), api().dependency_graph("a", {"app.py"}, 2));
  // util.py's import leads to no stored file: no key even at depth 2.
  EXPECT_FALSE(api().dependency_graph("a", {"src/util.py"}, 2)["results"]["src/util.py"].contains(
      "transitive_imports"));
}

TEST_F(DependencyGraph, PathsAreKeyedAsGivenAndLimitedToTen) {
  EXPECT_EQ(api().dependency_graph("a", {}), Json::parse(R"({"status": "ok", "results": {}})"));
  // A repeated "app.py" collapses into one key. "./app.py" keeps its own key but reports the same
  // stored file.
  const Json twice = api().dependency_graph("a", {"app.py", "./app.py", "app.py"})["results"];
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice.begin().key(), "app.py");  // a repeated path keeps its first place
  EXPECT_EQ(twice["./app.py"]["file_path"], "app.py");

  Paths ten;
  for (int i = 0; i < 10; ++i) ten.push_back("f" + std::to_string(i) + ".py");
  EXPECT_EQ(api().dependency_graph("a", ten)["results"].size(), 10u);
  // The eleventh path is refused before the file list is read, so the broken list is first noticed
  // by the next call, which throws CorruptFileError.
  ten.push_back("f10.py");
  common::write_file_atomic("root/agents/a/file_contexts.json", "[broken");  // never read
  EXPECT_EQ(api().dependency_graph("a", ten), Json::parse(R"({"status": "error",
                            "message": "Too many file paths. Please limit to 10 files per call."})"));
  EXPECT_THROW(api().dependency_graph("a", {"app.py"}), CorruptFileError);
}

TEST_F(DependencyGraph, AFileNotStoredStillShowsItsImportersAndCallers) {
  // lib/util.py is not stored, yet the module name util still finds app.py as its importer and
  // both of app.py's calls. It has no chunks of its own, so everything else is empty.
  const Json report = api().dependency_graph("a", {"lib/util.py"})["results"]["lib/util.py"];
  EXPECT_EQ(report["imports"], Json::array());
  EXPECT_EQ(report["imported_by"], Json({"app.py"}));
  EXPECT_EQ(report["called_by"].size(), 2u);
  EXPECT_EQ(report["calls_to"], Json::array());
  EXPECT_EQ(report["unused_functions"], Json::array());
  EXPECT_EQ(report["graph_summary"], "util.py depends on 0 modules and is used by 1 modules");
}

TEST_F(DependencyGraph, MemberCallsOfAMethodAreDerivedAndSeenByLaterPaths) {
  // Client.run has an empty calls list, but its body calls self.store.save(x). The test expects
  // this to become a call to "store.save" on the chunk's start line, 10.
  stored("a.py", Json::array({calls(lines("Client.run", "method",
                                          {"def run(self):", "    self.store.save(x)"}, 10),
                                    Json::array())}));
  stored("store.py", Json::array({lines("save", "function", {"def save(x):", "    pass"}),
                                  calls(lines("Store.keep", "method", {"def keep(self):"}, 4),
                                        Json::parse(R"([{"target": "self.keep"}])"))}));
  // With a.py not requested, no call is derived from it, so store.py has no callers and save
  // counts as unused.
  const Json alone = api().dependency_graph("a", {"store.py"})["results"]["store.py"];
  EXPECT_EQ(alone["called_by"], Json::array());
  EXPECT_EQ(alone["unused_functions"],
            Json::parse(R"([{"function": "save", "line": 1, "reason": "no_external_callers"}])"));

  // With a.py listed before store.py, the call derived from Client.run reaches store.py's
  // called_by and takes save off the unused list.
  const Json both = api().dependency_graph("a", {"a.py", "store.py"})["results"];
  EXPECT_EQ(both["a.py"]["calls_to"],
            Json::parse(R"([{"target": "store.save", "from": "Client.run", "line": 10,
                             "signature": "", "parameters_passed": "", "return_used_as": ""}])"));
  EXPECT_EQ(both["store.py"]["called_by"],
            Json::parse(R"([{"caller": "Client.run", "caller_file": "a.py", "line": 10}])"));
  EXPECT_EQ(both["store.py"]["unused_functions"], Json::array());
  // Nothing derived is written back.
  EXPECT_EQ(records()[2]["chunks"][0]["calls"], Json::array());
}

TEST_F(DependencyGraph, ExternalImportsOfARecordBecomePackages) {
  Json all = records();
  // A repeated name is listed once, in order of first appearance, each with version "unknown" and
  // installed true.
  all[0]["external_imports"] = Json({"requests", "numpy", "requests"});
  api().store()._save_agent_data("a", "file_contexts", all);
  EXPECT_EQ(
      common::dump_json(api().dependency_graph(
                            "a", {"src/util.py"})["results"]["src/util.py"]["external_packages"],
                        common::JsonStyle::OneLine),
      R"({"requests": {"version": "unknown", "installed": true}, )"
      R"("numpy": {"version": "unknown", "installed": true}})");
}

// An importer is a file one of whose imports names the module as a whole name, not one whose
// import chunk holds the module's letters somewhere.
TEST_F(DependencyGraph, ImportersNameTheModuleAsAWholeName) {
  // Only src/b.py imports the module a. app.py's import chunk holds the letter a in other words,
  // which is not enough to count.
  stored("src/a.py", Json::array({lines("b", "import", {"import b"})}));
  stored("src/b.py", Json::array({lines("a", "import", {"import a"})}));
  stored("src/app.py",
         Json::array({lines("util", "import", {"from util import parse", "import util"})}));
  const Json report = api().dependency_graph("a", {"src/a.py"})["results"]["src/a.py"];
  EXPECT_EQ(report["imported_by"], Json({"src/b.py"}));
  EXPECT_EQ(report["graph_summary"], "a.py depends on 1 modules and is used by 1 modules");

  const struct {
    const char* source;
    bool imports_db;
  } cases[] = {
      {"import db", true},
      {"import pkg.db as store", true},
      {"from app.db import Session", true},
      {"from db.models import User", true},
      {"import DB", true},
      {"from .db import x", true},
      {"import dbm, db", false},  // the scan takes the first module of a plain import only
      {"import dbm", false},
      {"from sqlite import db_path", false},
      {"import os  # the db module", false},
      {"from . import db", false},  // the import names the package "."
  };
  // Each case stores only user.py for agent b and then empties b's list, so cases do not see each
  // other. The cases show db matched as any dotted part of the import and in any letter case.
  for (const auto& c : cases) {
    stored("user.py", Json::array({lines("imports", "import", {c.source})}), "b");
    const Json graph = api().dependency_graph("b", {"src/db.py"})["results"]["src/db.py"];
    EXPECT_EQ(graph["imported_by"], c.imports_db ? Json({"user.py"}) : Json::array()) << c.source;
    api().store()._save_agent_data("b", "file_contexts", Json::array());
  }
}

// Other files import and call a package by its folder's name, never by "__init__"; the report
// still names the file itself.
TEST_F(DependencyGraph, APackageInitIsImportedAndCalledByItsFolderName) {
  // Writes shapes/__init__.py and app.py to disk and indexes them through index_file, not by hand.
  index_shapes_package();
  const Json report =
      api().dependency_graph("a", {"shapes/__init__.py"})["results"]["shapes/__init__.py"];
  EXPECT_EQ(report["file"], "__init__.py");
  EXPECT_EQ(report["file_path"], "shapes/__init__.py");
  // The importer is found through the folder name shapes, while file and file_path name
  // __init__.py itself.
  EXPECT_EQ(report["imported_by"], Json({"app.py"}));
  // The chunker keeps main's body as a block of its own, with the same call.
  EXPECT_EQ(report["called_by"],
            Json::parse(R"([{"caller": "main", "caller_file": "app.py", "line": 5},
                             {"caller": "main.block", "caller_file": "app.py", "line": 5}])"));
  // area is called through shapes.area, so only perimeter is left as unused.
  EXPECT_EQ(report["unused_functions"], Json::parse(R"([{"function": "perimeter", "line": 5,
                                                          "reason": "no_external_callers"}])"));
  EXPECT_EQ(report["graph_summary"], "__init__.py depends on 0 modules and is used by 1 modules");
}

// Which name a file called __init__.py goes by: its normalised path's folder when it has one.
TEST_F(DependencyGraph, APackageInitGoesByTheFolderOfItsNormalisedPath) {
  // ./lib//shapes/__init__.py normalises to lib/shapes, so it goes by shapes. A path with no
  // folder, or one whose folder part is only "." or "..", keeps the name __init__. A .pyi file
  // keeps __init__ even with a folder.
  const struct {
    const char* path;
    const char* source;
    const char* call;
    bool used;
  } cases[] = {
      {"shapes/__init__.py", "import shapes", "shapes.area", true},
      {"./lib//shapes/__init__.py", "from lib.shapes import area", "shapes", true},
      {"/abs/shapes/__init__.py", "import shapes.round", "shapes.round.area", true},
      {"shapes/__init__.py", "import shapes_extra", "shapes_extra.area", false},
      {"shapes/__init__.py", "import __init__", "__init__.area", false},
      {"shapes/__init__.pyi", "import __init__", "__init__.area", true},  // only __init__.py
      {"__init__.py", "import __init__", "__init__.area", true},          // no folder
      {"./__init__.py", "import __init__", "__init__.area", true},
      {"../__init__.py", "import __init__", "__init__.area", true},  // ".." names no folder
      {"/__init__.py", "import __init__", "__init__.area", true},
  };
  for (const auto& c : cases) {
    stored("user.py",
           Json::array({calls(lines("main", "function", {c.source}),
                              Json::array({{{"target", c.call}, {"line", 1}}}))}),
           "b");
    // The result key is the path exactly as written in the case.
    const Json report = api().dependency_graph("b", {c.path})["results"][c.path];
    EXPECT_EQ(report["imported_by"], c.used ? Json({"user.py"}) : Json::array()) << c.path;
    EXPECT_EQ(report["called_by"].size(), c.used ? 1u : 0u) << c.path << " " << c.call;
    api().store()._save_agent_data("b", "file_contexts", Json::array());
  }
}

TEST_F(DependencyGraph, RecordsOfTheWrongFormRaise) {
  // A calls value that is a string rather than a list makes the stored record unreadable, which
  // raises CorruptFileError.
  stored("bad.py", Json::array({calls(lines("f", "function", {"def f():"}), "oops")}));
  EXPECT_THROW(api().dependency_graph("a", {"bad.py"}), CorruptFileError);
}

}  // namespace
}  // namespace nurvex::coding::api::testing
