// The cache file: one JSON object on one line, cache key -> vector, in insertion order.
#include <filesystem>
#include <system_error>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "embedding/embedding_log.hpp"
#include "embedding/remote_embedding_client.hpp"

namespace nurvex::embedding {

namespace fs = std::filesystem;

void RemoteEmbeddingClient::load_cache() {
  try {
    const fs::path file = *cache_path_ / CACHE_FILE_NAME;
    if (!fs::exists(file)) return;
    const common::Json data = common::read_json_file(file);
    if (!data.is_object()) {
      throw CorruptFileError("the cache file does not hold a JSON object: " + file.string());
    }
    // Converted whole before it replaces the cache: a bad entry loads nothing.
    tsl::ordered_map<std::string, Vector> loaded;
    loaded.reserve(data.size());
    for (const auto& [key, value] : data.items()) loaded.insert_or_assign(key, create_vector(value));
    cache_ = std::move(loaded);
    say("[Embedding] Loaded " + std::to_string(cache_.size()) + " cached embeddings");
  } catch (const std::exception& error) {
    say(std::string("[Embedding] Failed to load cache: ") + error.what());
  }
}

void RemoteEmbeddingClient::save_cache_locked() {
  if (!cache_path_) return;
  try {
    fs::create_directories(*cache_path_);
    common::Json out = common::Json::object();
    // Keys are unique already: append without ordered_json's linear key search.
    auto& members = static_cast<std::vector<std::pair<const std::string, common::Json>>&>(
        out.get_ref<common::Json::object_t&>());
    members.reserve(cache_.size());
    for (const auto& [key, vector] : cache_) members.emplace_back(key, common::Json(vector->tolist()));
    common::write_json_file(*cache_path_ / CACHE_FILE_NAME, out, common::JsonStyle::OneLine);
  } catch (const std::exception& error) {
    say(std::string("[Embedding] Failed to save cache: ") + error.what());
  }
}

void RemoteEmbeddingClient::save_cache() {
  std::lock_guard<std::mutex> guard(lock_);
  save_cache_locked();
}

void RemoteEmbeddingClient::clear_cache() {
  std::lock_guard<std::mutex> guard(lock_);
  cache_.clear();
  if (!cache_path_) return;
  const fs::path file = *cache_path_ / CACHE_FILE_NAME;
  std::error_code ec;
  const bool present = fs::exists(file, ec);
  if (ec) throw IoError("cannot inspect the cache file " + file.string() + ": " + ec.message());
  if (present && !fs::remove(file, ec) && ec) {
    throw IoError("cannot delete the cache file " + file.string() + ": " + ec.message());
  }
}

}  // namespace nurvex::embedding
