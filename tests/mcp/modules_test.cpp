/*
 * Tests a registry of dotted module names laid out like Python packages. Each module carries a
 * package flag and the sorted names it exports. library_modules() holds the library's own
 * packages. import_module and import_name look modules and names up, and on failure throw
 * ModuleNotFoundError or ImportError with messages in Python's wording. walk_packages lists a
 * package's descendants depth first. A registry can be copied, and names and modules can be
 * removed from the copy.
 */
#include "mcp/modules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nurvex::mcp {
namespace {

using ::testing::ElementsAre;

// The walk's prefix is the package's own name and a dot, so the entries read as full names. A
// trailing slash marks packages.
std::vector<std::string> walked(const ModuleRegistry& registry, const std::string& package) {
  std::vector<std::string> names;
  for (const auto& entry : registry.walk_packages(registry.import_module(package), package + ".")) {
    names.push_back(entry.name + (entry.is_package ? "/" : ""));
  }
  return names;
}

TEST(LibraryModules, HoldsThePackagesModulesAndTheirNames) {
  const ModuleRegistry& library = library_modules();
  EXPECT_THAT(walked(library, "mcp"),
              ElementsAre("mcp.server/", "mcp.server.fastmcp", "mcp.types"));

  const Module top = library.import_module("mcp");
  EXPECT_TRUE(top.is_package);
  // A package's names are its direct children's short names, sorted.
  EXPECT_THAT(top.names, ElementsAre("server", "types"));

  const Module fastmcp = library.import_module("mcp.server.fastmcp");
  EXPECT_FALSE(fastmcp.is_package);
  EXPECT_THAT(fastmcp.names, ElementsAre("Context", "FastMCP", "ToolFunction"));

  const Module types = library.import_module("mcp.types");
  std::vector<std::string> messages;
  for (const auto& name : types.names) {
    // Only the names holding "Message" are compared exactly; the rest are just checked to be
    // sorted.
    if (name.find("Message") != std::string::npos) messages.push_back(name);
  }
  EXPECT_THAT(messages, ElementsAre("JSONRPCMessage", "SystemMessage", "UserMessage"));
  EXPECT_TRUE(std::is_sorted(types.names.begin(), types.names.end()));

  for (const char* name : {"FastMCP", "Context"}) {
    EXPECT_NO_THROW(library.import_name("mcp.server.fastmcp", name));
  }
  for (const char* name : {"UserMessage", "SystemMessage"}) {
    EXPECT_NO_THROW(library.import_name("mcp.types", name));
  }
}

TEST(ModuleRegistry, LoadFailuresSayWhatIsMissing) {
  const ModuleRegistry& library = library_modules();
  struct Case {
    std::string module;
    // The module_missing flag says which of the two exceptions the case must raise.
    std::string name;  // empty: load the module only
    std::string message;
    bool module_missing;
  };
  // The first missing part is named, not the whole path: mcp.server.nope.deeper fails at
  // mcp.server.nope. Asking for a child of a plain module adds the "is not a package" clause. Name
  // lookup is case-sensitive, so "usermessage" is not found.
  const Case cases[] = {
      {"nope", "", "No module named 'nope'", true},
      {"mcp.client", "", "No module named 'mcp.client'", true},
      {"mcp.server.nope.deeper", "", "No module named 'mcp.server.nope'", true},
      {"mcp.types.inner", "", "No module named 'mcp.types.inner'; 'mcp.types' is not a package", true},
      {"", "", "No module named ''", true},
      {"mcp.server.fastmcp", "Server", "cannot import name 'Server' from 'mcp.server.fastmcp'", false},
      {"mcp.types", "usermessage", "cannot import name 'usermessage' from 'mcp.types'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module + " " + c.name);
    try {
      if (c.name.empty()) {
        library.import_module(c.module);
      } else {
        library.import_name(c.module, c.name);
      }
      ADD_FAILURE() << "no error";
    } catch (const ModuleNotFoundError& error) {
      // The flag checks that the right catch clause was reached.
      EXPECT_TRUE(c.module_missing);
      EXPECT_EQ(error.what(), c.message);
    } catch (const ImportError& error) {
      EXPECT_FALSE(c.module_missing);
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

TEST(ModuleRegistry, WalksDepthFirstInAscendingOrderWithTheGivenPrefix) {
  ModuleRegistry registry;
  // The modules are added out of order, and inner's names are unsorted. The assertions below show
  // that the registry orders both.
  registry.add_module("pkg", true, {});
  registry.add_module("pkg.zeta", false, {"Z"});
  registry.add_module("pkg.alpha", true, {});
  registry.add_module("pkg.alpha.inner", false, {"B", "A"});
  registry.add_module("pkg.beta", false, {});
  registry.add_module("other", false, {});

  std::vector<std::string> names;
  // The prefix replaces "pkg." in every walked name. "other" lies outside pkg and is never listed.
  for (const auto& entry : registry.walk_packages(registry.import_module("pkg"), "shown.")) {
    names.push_back(entry.name);
  }
  EXPECT_THAT(names, ElementsAre("shown.alpha", "shown.alpha.inner", "shown.beta", "shown.zeta"));
  EXPECT_THAT(registry.import_module("pkg.alpha.inner").names, ElementsAre("A", "B"));
  // A plain module has no descendants, so its walk is empty.
  EXPECT_TRUE(registry.walk_packages(registry.import_module("pkg.beta"), "x.").empty());
}

TEST(ModuleRegistry, NamesAndModulesCanBeTakenOutOfACopy) {
  // A copy by value: changes to it below leave library_modules() as it was, which is checked at
  // once.
  ModuleRegistry copy = library_modules();
  EXPECT_TRUE(copy.remove_name("mcp.server.fastmcp", "Context"));
  // remove_name reports whether it removed anything, so a second removal returns false.
  EXPECT_FALSE(copy.remove_name("mcp.server.fastmcp", "Context"));
  EXPECT_THROW(copy.import_name("mcp.server.fastmcp", "Context"), ImportError);
  EXPECT_NO_THROW(library_modules().import_name("mcp.server.fastmcp", "Context"));

  // Removing mcp.server takes fastmcp with it and drops "server" from mcp's names.
  EXPECT_TRUE(copy.remove_module("mcp.server"));
  EXPECT_THROW(copy.import_module("mcp.server.fastmcp"), ModuleNotFoundError);
  EXPECT_THAT(copy.import_module("mcp").names, ElementsAre("types"));
  EXPECT_FALSE(copy.remove_module("mcp.server"));
}

}  // namespace
}  // namespace nurvex::mcp
