/*
 * Holds a constant table pairing each language name with its usual file extensions, built at
 * static initialization so callers can look a language up by extension.
 */
#include "coding/vfs/language_extensions.hpp"

namespace nurvex::coding::vfs {

// ".h" appears under both cpp and c, so a scan that stops at the first matching extension names
// cpp for it.
const std::vector<LanguageExtensions> LANGUAGE_EXTENSIONS = {
    {"python", {".py", ".pyw", ".pyi"}},
    {"javascript", {".js", ".jsx", ".mjs", ".cjs"}},
    {"typescript", {".ts", ".tsx"}},
    {"java", {".java"}},
    {"cpp", {".cpp", ".cc", ".cxx", ".hpp", ".h"}},
    {"c", {".c", ".h"}},
    {"csharp", {".cs"}},
    {"go", {".go"}},
    {"rust", {".rs"}},
    {"ruby", {".rb"}},
    {"php", {".php"}},
    {"swift", {".swift"}},
    {"kotlin", {".kt", ".kts"}},
    {"html", {".html", ".htm"}},
    {"css", {".css", ".less", ".scss", ".sass"}},
    {"sql", {".sql"}},
    {"shell", {".sh", ".bash", ".zsh", ".ps1", ".bat", ".cmd"}},
    {"yaml", {".yml", ".yaml"}},
    {"json", {".json", ".jsonc"}},
    {"toml", {".toml"}},
    {"markdown", {".md", ".mdx"}},
    {"xml", {".xml", ".xsd", ".xsl"}},
};

}  // namespace nurvex::coding::vfs
