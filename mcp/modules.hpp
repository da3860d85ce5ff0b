#pragma once
// The library's table of its own modules: which modules and subpackages the `mcp` package
// holds and which names each one exposes. Programs that inspect the library "load" a module by
// its full dotted name, "import" a name from it and list its names through this table. Every
// module's source file adds its own entry while the library loads, so the table describes what
// is built into the library; a probe that finds a name here finds it in the code.
#include <string>
#include <vector>

#include "common/errors.hpp"

namespace nurvex::mcp {

// Loading a module or a name failed for lack of it. The message says what is missing, in the
// usual wording ("No module named 'mcp.x'", "cannot import name 'X' from 'mcp.types'").
class ImportError : public Error {
 public:
  using Error::Error;
};

// The module itself (or one of its parent packages) is not there.
class ModuleNotFoundError : public ImportError {
 public:
  using ImportError::ImportError;
};

// A loaded module: its full dotted name, whether it is a package (holds modules), and the names
// it exposes in ascending order. A package also exposes the short names of the modules directly
// beneath it.
struct Module {
  std::string name;
  bool is_package = false;
  std::vector<std::string> names;
};

// One module met by a walk: the full dotted name with the walk's prefix, and the package flag.
struct WalkEntry {
  std::string name;
  bool is_package = false;
};

class ModuleRegistry {
 public:
  // Adds a module, or adds names to one already there. A module's parent packages are not
  // created: they are entries of their own.
  void add_module(const std::string& name, bool is_package, const std::vector<std::string>& names);
  // Takes a module and everything beneath it out; false when there was none.
  bool remove_module(const std::string& name);
  // Takes one name out of a module; false when the module or the name was not there.
  bool remove_name(const std::string& module, const std::string& name);

  // Loads a module by its full dotted name: every parent package must load as well.
  // Throws ModuleNotFoundError when it or a parent is missing, or a parent is not a package.
  Module import_module(const std::string& name) const;
  // Loads a module and checks that it exposes the name. Throws ModuleNotFoundError for the
  // module, ImportError ("cannot import name ...") for the name.
  void import_name(const std::string& module, const std::string& name) const;
  // Every module and subpackage beneath a loaded package, at any depth, depth first (each
  // subpackage followed by what lies beneath it), modules of one level in ascending order;
  // each named by prefix + its path below the package.
  std::vector<WalkEntry> walk_packages(const Module& package, const std::string& prefix) const;

 private:
  struct Entry {
    std::string name;
    bool is_package = false;
    std::vector<std::string> names;
  };
  const Entry* find(const std::string& name) const;
  std::vector<const Entry*> children(const std::string& package) const;
  void walk(const std::string& package, const std::string& prefix,
            std::vector<WalkEntry>& out) const;

  std::vector<Entry> entries_;  // ascending by name
};

// The table of this library, filled while the library loads (before main starts). Change it
// only before other threads read it, as a test does to take a name out.
ModuleRegistry& library_modules();

// Adds one module of this library to library_modules(); a static object of this type in a
// module's source file makes the module known as soon as the library is loaded.
struct ModuleRegistration {
  ModuleRegistration(const char* name, bool is_package, std::vector<std::string> names);
};

}  // namespace nurvex::mcp
