/*
 * Reads a stored chunk's JSON object into string views without copying its texts, and gives the
 * analysed texts a cheap lookup hash. read_chunk_fields walks the object's members once, picking
 * the known keys and resolving the vector key after the walk. ChunkSource::fingerprint mixes the
 * keyword count and hashes, the name, summary and type, and a sample of the content. Every view
 * points into the record, which must outlive the result.
 */
#include "coding/store/chunk_fields.hpp"

#include <algorithm>
#include <functional>

#include "common/python.hpp"

namespace nurvex::coding::store {

namespace {

inline std::string_view text_of(const common::Json& value) {
  // get_ptr yields null for any non-string value, which then reads as an empty view.
  const std::string* text = value.get_ptr<const std::string*>();
  return text != nullptr ? std::string_view(*text) : std::string_view();
}

double number_of(const common::Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  return 0.0;
}

void mix(std::uint64_t& seed, std::uint64_t value) {
  // Each step depends on the seed so far, so the same values in another order give another seed.
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

// Only a lookup key: records are compared whole before an analysis is reused, so the content
// is sampled (its length and both ends) rather than hashed through.
std::uint64_t ChunkSource::fingerprint() const {
  constexpr std::size_t SAMPLE = 64;
  const std::hash<std::string_view> hash;
  // Starting from the keyword count keeps lists of different lengths apart even before their
  // hashes are mixed in.
  std::uint64_t seed = keywords.size();
  for (const std::string_view keyword : keywords) mix(seed, hash(keyword));
  for (const std::string_view text : {name, summary, type}) mix(seed, hash(text));
  mix(seed, content.size());
  mix(seed, hash(content.substr(0, SAMPLE)));
  // For content of 64 bytes or fewer both samples are the whole content; e.g. 10 bytes give
  // substr(0) twice.
  mix(seed, hash(content.substr(content.size() - std::min(content.size(), SAMPLE))));
  return seed;
}

ChunkFields read_chunk_fields(const common::Json& chunk) {
  ChunkFields fields;
  // Held until the walk ends because the two members can come in either order.
  const common::Json* hash_id = nullptr;
  const common::Json* embedding_id = nullptr;
  for (auto it = chunk.begin(); it != chunk.end(); ++it) {
    const std::string_view key = it.key();
    const common::Json& value = it.value();
    if (key == "content") {
      fields.source.content = text_of(value);
    } else if (key == "keywords") {
      if (const auto* keywords = value.get_ptr<const common::Json::array_t*>()) {
        fields.source.keywords.reserve(keywords->size());
        for (const common::Json& keyword : *keywords) {
          if (keyword.is_string()) fields.source.keywords.push_back(text_of(keyword));
        }
      }
    } else if (key == "name") {
      fields.source.name = text_of(value);
    } else if (key == "summary") {
      fields.source.summary = text_of(value);
    } else if (key == "type") {
      fields.source.type = text_of(value);
    } else if (key == "start_line") {
      fields.start_line = number_of(value);
    } else if (key == "end_line") {
      fields.end_line = number_of(value);
    } else if (key == "hash_id") {
      hash_id = &value;
    } else if (key == "embedding_id") {
      embedding_id = &value;
    }
  }
  // A present but falsy "hash_id" falls back to "embedding_id"; with neither, the key stays empty.
  const common::Json* key = hash_id != nullptr && common::truthy(*hash_id) ? hash_id : embedding_id;
  if (key != nullptr) fields.vector_key = text_of(*key);
  return fields;
}

}  // namespace nurvex::coding::store
