/*
 * Derives the names the analyses give stored files from their paths, and matches call targets and
 * imported names against module names, all by slicing text at "/" and ".".
 */
#include "coding/api/module_names.hpp"

#include "common/path_name.hpp"
#include "common/text.hpp"

namespace nurvex::coding::api::detail {

std::string base_name(std::string_view path) { return std::string(common::path_name(path)); }

std::string module_name(std::string_view path) {
  const std::string_view name = common::path_name(path);
  const std::string_view extension = common::path_extension(path);
  // The extension is cut from the end of the base name: for "a.tar.gz" the extension ".gz" leaves
  // "a.tar".
  return std::string(name.substr(0, name.size() - extension.size()));
}

std::string imported_name(std::string_view normalised_path) {
  const auto slash = normalised_path.rfind('/');
  // The package rule needs a "/" before "__init__.py"; a bare "__init__.py" falls through to
  // "__init__".
  if (common::path_name(normalised_path) == "__init__.py" && slash != std::string_view::npos) {
    const std::string_view package = common::path_name(normalised_path.substr(0, slash));
    if (!package.empty() && package != "..") return std::string(package);
  }
  return module_name(normalised_path);
}

std::string short_name(std::string_view text) {
  const auto dot = text.rfind('.');
  return std::string(dot == std::string_view::npos ? text : text.substr(dot + 1));
}

bool names_module(std::string_view target, std::string_view module) {
  // The boundary check keeps "utility" from naming "util" while "util.io" still does.
  return target.starts_with(module) &&
         (target.size() == module.size() || target[module.size()] == '.');
}

bool import_names_module(std::string_view imported, std::string_view module) {
  // Both sides are lowercased, and only whole dotted parts are compared.
  const std::string name = common::to_lower(short_name(module));
  if (name.empty()) return false;
  for (const std::string& part : common::split(common::to_lower(imported), ".")) {
    if (part == name) return true;
  }
  return false;
}

}  // namespace nurvex::coding::api::detail
