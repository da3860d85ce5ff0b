#pragma once
// The retriever's fixed word tables (all lower case). The concept and synonym tables are
// members of CodingHybridRetriever; these belong to the module. Constants are named in upper
// case; a leading underscore (a module-private name in Python, reserved in C++) is dropped.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace nurvex::coding::retrieval {

using WordSet = std::unordered_set<std::string>;
// Key -> the words it stands for, in definition order.
using WordMap = std::unordered_map<std::string, std::vector<std::string>>;

// Words that carry no search meaning.
extern const WordSet STOP_WORDS;
// Words that make a question broad, so that more results are shown.
extern const WordSet BROAD_INTENT_SIGNALS;
// Extensions (lower case, with the dot) that make a query word a file name.
extern const WordSet FILE_EXTENSIONS;
// Type words a question may mention -> the chunk type each names.
extern const std::unordered_map<std::string, std::string> TYPE_QUERY_WORDS;

}  // namespace nurvex::coding::retrieval
