#pragma once
// Members that only a file written through the coding folder view holds: its content and what is
// derived from it. Storing the file's chunks again replaces that content, so they go with it.
namespace nurvex::coding::store::detail {

inline constexpr const char* WRITTEN_CONTENT_KEYS[] = {"content", "line_count", "size_bytes",
                                                       "keywords", "content_summary"};

}  // namespace nurvex::coding::store::detail
