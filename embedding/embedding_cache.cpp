// The cache file: one JSON object on one line, cache key -> vector, in insertion order.
#include <filesystem>
#include <system_error>

#include "common/errors.hpp"
#include "common/file_lock.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "embedding/embedding_log.hpp"
#include "embedding/remote_embedding_client.hpp"

namespace nurvex::embedding {

namespace fs = std::filesystem;

void RemoteEmbeddingClient::load_cache() {
  const fs::path file = *cache_path_ / CACHE_FILE_NAME;
  const std::optional<common::FileIdentity> before = common::file_identity(file);
  try {
    if (!fs::exists(file)) {
      cache_file_identity_ = before;
      return;
    }
    const common::ReadResult read = common::read_regular_file(file);
    // A cache file that holds something unusable is kept aside before the first save.
    cache_file_damaged_ = read.bytes && common::json_text_holds_data(*read.bytes);
    const common::Json data = common::read_json_file(file);
    if (!data.is_object()) {
      throw CorruptFileError("the cache file does not hold a JSON object: " + file.string());
    }
    // Converted whole before it replaces the cache: a bad entry loads nothing.
    tsl::ordered_map<std::string, Vector> loaded;
    loaded.reserve(data.size());
    for (const auto& [key, value] : data.items()) loaded.insert_or_assign(key, create_vector(value));
    cache_ = std::move(loaded);
    cache_file_damaged_ = false;
    if (common::file_identity(file) == before) cache_file_identity_ = before;
    say("[Embedding] Loaded " + std::to_string(cache_.size()) + " cached embeddings");
  } catch (const std::exception& error) {
    if (common::file_identity(file) == before) cache_file_identity_ = before;
    say(std::string("[Embedding] Failed to load cache: ") + error.what());
  }
}

void RemoteEmbeddingClient::take_up_cache_file_locked(const fs::path& file) {
  const common::Json data = common::read_json_file(file);
  if (!data.is_object()) {
    throw CorruptFileError("the cache file does not hold a JSON object: " + file.string());
  }
  tsl::ordered_map<std::string, Vector> merged;
  merged.reserve(data.size() + cache_.size());
  for (const auto& [key, value] : data.items()) merged.insert_or_assign(key, create_vector(value));
  for (const auto& [key, vector] : cache_) merged.insert({key, vector});
  cache_ = std::move(merged);
}

void RemoteEmbeddingClient::save_cache_locked() {
  if (!cache_path_) return;
  try {
    fs::create_directories(*cache_path_);
    const fs::path file = *cache_path_ / CACHE_FILE_NAME;
    const common::FileLock write(*cache_path_ / CACHE_LOCK_FILE_NAME);
    if (common::file_identity(file) != cache_file_identity_) {
      // Another client saved since this one read or wrote the file: keep its entries too.
      try {
        take_up_cache_file_locked(file);
        cache_file_damaged_ = false;
      } catch (const std::exception&) {
        const common::ReadResult read = common::read_regular_file(file);
        cache_file_damaged_ = read.bytes && common::json_text_holds_data(*read.bytes);
      }
    }
    if (cache_file_damaged_) {
      const fs::path kept = common::keep_damaged_file(file);
      say("[Embedding] The cache file " + file.string() + " was damaged; it is kept as " +
          kept.string() + " before being replaced");
    }
    const auto floats = [](const Vector& vector) -> const std::vector<double>& {
      return vector->tolist();
    };
    common::write_file_atomic(file, [&](const common::TextSink& sink) {
      common::write_float_lists_object(cache_, floats, sink);
    });
    cache_file_identity_ = common::file_identity(file);
    cache_file_damaged_ = false;
  } catch (const std::exception& error) {
    say(std::string("[Embedding] Failed to save cache: ") + error.what());
  }
}

void RemoteEmbeddingClient::save_cache() {
  common::MutexLock guard(lock_);
  save_cache_locked();
}

void RemoteEmbeddingClient::begin_batch(std::chrono::milliseconds flush_interval) {
  common::MutexLock guard(lock_);
  batch_.begin(flush_interval);
}

void RemoteEmbeddingClient::end_batch() {
  common::MutexLock guard(lock_);
  if (!batch_.end() || !batch_unsaved_) return;
  batch_unsaved_ = false;
  save_cache_locked();
}

void RemoteEmbeddingClient::clear_cache() {
  common::MutexLock guard(lock_);
  cache_.clear();
  batch_unsaved_ = false;
  if (!cache_path_) return;
  const fs::path file = *cache_path_ / CACHE_FILE_NAME;
  std::error_code ec;
  const bool present = fs::exists(file, ec);
  if (ec) throw IoError("cannot inspect the cache file " + file.string() + ": " + ec.message());
  if (present && !fs::remove(file, ec) && ec) {
    throw IoError("cannot delete the cache file " + file.string() + ": " + ec.message());
  }
  cache_file_identity_ = common::file_identity(file);
  cache_file_damaged_ = false;
}

}  // namespace nurvex::embedding
