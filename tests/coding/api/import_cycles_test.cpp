/*
 * Checks the import-cycle analysis over stored Python files: each test stores modules whose one
 * chunk holds import lines, runs the check for agent "a" and compares the whole answer. Modules
 * are named by their file stem, and an import links to the module named by its first dotted part.
 * Names of unstored modules add no module. Cycles are listed as the walk closes them, each
 * starting and ending at the same name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyses_fixture.hpp"

namespace nurvex::coding::api::testing {
namespace {

class ImportCycles : public AnalysesTest {
 protected:
  // A stored file whose one chunk holds these import lines.
  void module(const std::string& path, const std::vector<std::string>& imports) {
    stored(path, Json::array({lines("imports", "import", imports)}));
  }

  Json check() { return api().circular_dependency_check("a"); }
};

// The cyclic flag alone sets graph_type: "DCG" when cycles exist, "DAG" otherwise.
Json result(bool cyclic, const std::string& cycles, long long modules) {
  Json r = Json::object();
  r["has_circular_deps"] = cyclic;
  r["cycles_found"] = Json::parse(cycles);
  r["graph_type"] = cyclic ? "DCG" : "DAG";
  r["module_count"] = modules;
  return r;
}

TEST_F(ImportCycles, NoFilesNoCycles) { EXPECT_EQ(check(), result(false, "[]", 0)); }

TEST_F(ImportCycles, CyclesOfLengthOneTwoAndThree) {
  module("a.py", {"import b"});
  module("b.py", {"import a"});
  // "util.parse" links by its first part to "util" itself, giving the one-name cycle ["util",
  // "util"].
  module("util.py", {"from util.parse import x"});
  module("x.py", {"import y"});
  module("y.py", {"import z"});
  module("z.py", {"import x"});
  EXPECT_EQ(check(),
            result(true, R"([["a", "b", "a"], ["util", "util"], ["x", "y", "z", "x"]])", 6));
}

TEST_F(ImportCycles, RepeatedNeighboursRecordTheCycleTwice) {
  // Both imports reduce to "pkg", so the self-link is seen once per import line and recorded
  // twice.
  module("pkg.py", {"import pkg.a", "import pkg.b"});
  EXPECT_EQ(check(), result(true, R"([["pkg", "pkg"], ["pkg", "pkg"]])", 1));
}

TEST_F(ImportCycles, OnlyCyclesTheWalkClosesAreRecorded) {
  // A reaches C both directly and through B; only A-B-C-A is expected, not a separate A-C-A cycle.
  module("A.py", {"import B", "import C"});
  module("B.py", {"import C"});
  module("C.py", {"import A"});
  EXPECT_EQ(check(), result(true, R"([["A", "B", "C", "A"]])", 3));
}

TEST_F(ImportCycles, ADiamondIsNoCycle) {
  module("top.py", {"import left", "import right"});
  module("left.py", {"import bottom"});
  // "os" and "json" are not stored, so they neither count as modules nor close a cycle; the count
  // stays 4.
  module("right.py", {"import bottom", "import os"});
  module("bottom.py", {"import json"});
  EXPECT_EQ(check(), result(false, "[]", 4));
}

TEST_F(ImportCycles, RelativeAndPackageImportsLinkByTheirFirstPart) {
  // The relative imports link to nothing, so the count of 3 is this module, mod and pkg, with the
  // one cycle mod-pkg-mod.
  module("pkg/__init__.py", {"from . import x", "from .a import b"});
  module("mod.py", {"import pkg.mod"});
  module("pkg.py", {"import mod"});
  EXPECT_EQ(check(), result(true, R"([["mod", "pkg", "mod"]])", 3));
}

TEST_F(ImportCycles, ALaterFileOfTheSameModuleNameReplacesTheEarlierOnesImports) {
  module("a/util.py", {"import b"});
  module("b.py", {"import util"});
  module("c/util.py", {"import os"});
  // c/util.py, stored last, leaves util importing only os, so b-util-b is not a cycle and only two
  // names count.
  EXPECT_EQ(check(), result(false, "[]", 2));
}

TEST_F(ImportCycles, ALongChainNeedsNoDeepRecursion) {
  const int length = 10000;
  Json all = Json::array();
  // Module i imports i+1 modulo the length, so m9999 closes a single ring back to m0.
  for (int i = 0; i < length; ++i) {
    Json record = Json::object();
    record["file_path"] = "m" + std::to_string(i) + ".py";
    record["chunks"] =
        Json::array({lines("imports", "import", {"import m" + std::to_string((i + 1) % length)})});
    all.push_back(std::move(record));
  }
  // All records go in with one direct save of the agent file rather than one module() call each.
  api().store()._save_agent_data("a", "file_contexts", all);
  const Json found = check();
  ASSERT_EQ(found["cycles_found"].size(), 1u);
  // A cycle of 10000 modules lists 10001 names because the start is repeated at the end.
  EXPECT_EQ(found["cycles_found"][0].size(), static_cast<std::size_t>(length + 1));
  EXPECT_EQ(found["cycles_found"][0][0], "m0");
  EXPECT_EQ(found["cycles_found"][0][length], "m0");
  EXPECT_EQ(found["module_count"], length);
}

}  // namespace
}  // namespace nurvex::coding::api::testing
