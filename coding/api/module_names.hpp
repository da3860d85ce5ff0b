#pragma once
// How the analyses name a stored file and compare call targets.
#include <string>
#include <string_view>

namespace nurvex::coding::api::detail {

// The text after the last "/" (the whole path when it holds none).
std::string base_name(std::string_view path);

// The base name without its extension (the extension starts at the last "." that follows some
// other character: ".env" keeps its whole text, "a.tar.gz" gives "a.tar").
std::string module_name(std::string_view path);

// The name other files import and call a stored file by, given its normalised path: its module
// name, except that a package's "__init__.py" goes by its folder's name ("shapes/__init__.py"
// is shapes). Without a folder name before it ("__init__.py", "../__init__.py") it stays
// "__init__".
std::string imported_name(std::string_view normalised_path);

// The part after the last "."; a text without "." is its own short name.
std::string short_name(std::string_view text);

// A call target naming the module itself or something inside it ("util", "util.io.read").
bool names_module(std::string_view target, std::string_view module);

// An imported module name (as the import scan captures it) naming the module as a whole name:
// one of its dotted parts is the module's last dotted part, letter case aside. "util",
// "pkg.util" and "util.io" name util; "utility" and "." (of "from . import util") do not.
bool import_names_module(std::string_view imported, std::string_view module);

}  // namespace nurvex::coding::api::detail
