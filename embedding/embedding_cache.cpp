// The cache file: one JSON object on one line, cache key -> vector, in insertion order, read
// through its mirror and journal.
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

#include "common/compensated_sum.hpp"
#include "common/errors.hpp"
#include "common/file_lock.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/store_folders.hpp"
#include "embedding/embedding_log.hpp"
#include "embedding/remote_embedding_client.hpp"

namespace nurvex::embedding {

namespace fs = std::filesystem;

namespace {

// Where a failed read of the cache file says why (the load reports it).
thread_local std::string g_load_error;

common::JournaledFiles<common::FloatListTable>::Opened read_cache_file(const fs::path& path,
                                                        const std::optional<common::FileIdentity>& identity) {
  if (identity && *identity == common::ABSENT_FILE) {
    return {std::make_shared<common::FloatListTable>()};
  }
  try {
    if (!identity) throw IoError("cannot read " + path.string() + ": not a regular file");
    // Booleans read as 1 and 0, as every vector the client makes from a list does.
    return {common::FloatListTable::from_file(path, *identity, common::FloatListRules{true})};
  } catch (const std::bad_alloc&) {
    throw;  // memory ran out: the file may be sound, and setting it aside would lose it
  } catch (const std::exception& error) {
    g_load_error = error.what();
    const common::ReadResult read = common::read_regular_file(path);
    // A cache file that holds something unusable is kept aside before the first save.
    return {std::make_shared<common::FloatListTable>(),
            read.bytes && common::json_text_holds_data(*read.bytes), true};
  }
}

// The cache saves calls to the service: an entry a crash loses is fetched again, so a save does
// not wait for the disk.
constexpr common::JournalPolicy CACHE_JOURNAL_POLICY = [] {
  common::JournalPolicy policy = common::LARGE_FILE_JOURNAL_POLICY;
  policy.durable = false;
  return policy;
}();

// Whether a cached list is a vector a search can use; an entry that is not (written by an
// earlier version, or by hand) is passed over, so its text is embedded again.
bool is_usable(const common::FloatList& list) {
  return is_usable_norm(list.norm >= 0 ? list.norm : common::euclidean_norm(list.values()));
}

}  // namespace

void RemoteEmbeddingClient::open_cache_files_locked() {
  if (cache_files_) return;
  cache_lock_.emplace(*cache_path_ / CACHE_LOCK_FILE_NAME);
  cache_files_.emplace(
      1, common::FloatListTable::from_mirror, read_cache_file,
      // Called under lock_, which every use of cache_files_ holds.
      [this]() NO_THREAD_SAFETY_ANALYSIS { return cache_lock_->unless_held(); },
      CACHE_JOURNAL_POLICY, "embedding",
      [](const fs::path& file, const fs::path& kept) {
        say("[Embedding] The cache file " + file.string() + " was damaged; it is kept as " +
            kept.string() + " before being replaced");
      });
}

void RemoteEmbeddingClient::load_cache() {
  saved_ = std::make_shared<common::FloatListTable>();
  try {
    open_cache_files_locked();
    g_load_error.clear();
    saved_ = cache_files_->load(cache_file());
    if (!g_load_error.empty()) {
      say("[Embedding] Failed to load cache: " + g_load_error);
    } else if (common::path_exists(cache_file().string())) {
      say("[Embedding] Loaded " + std::to_string(saved_->size()) + " cached embeddings");
    }
  } catch (const std::exception& error) {
    say(std::string("[Embedding] Failed to load cache: ") + error.what());
  }
}

Vector RemoteEmbeddingClient::cached_locked(const std::string& key) const {
  if (const auto fresh = unsaved_.find(key); fresh != unsaved_.end()) return fresh->second;
  if (!saved_) return nullptr;
  const std::optional<common::FloatList> found = saved_->find(key);
  if (!found || !is_usable(*found)) return nullptr;
  return create_vector(std::vector<double>(found->data, found->data + found->size));
}

std::size_t RemoteEmbeddingClient::cache_size_locked() const {
  return (saved_ ? saved_->size() : 0) + unsaved_.size();
}

void RemoteEmbeddingClient::save_cache_locked(bool whole) {
  if (!cache_path_) return;  // a cache in memory only
  try {
    if (const int error = common::make_folder(*cache_path_, true)) {
      throw IoError("cannot create directory " + cache_path_->string() + ": " +
                    std::generic_category().message(error));
    }
    open_cache_files_locked();
    const auto write = cache_lock_->hold();
    auto entries = std::make_shared<const std::vector<std::pair<std::string, Vector>>>(
        unsaved_.begin(), unsaved_.end());
    // Entries another client saved meanwhile stay as they are; this client's follow them. An
    // entry that holds no usable vector, or one of another size (another model's), gives way to
    // the vector embedded in its place.
    const auto add = [entries](common::FloatListTable& table) {
      bool added = false;
      for (const auto& [key, vector] : *entries) {
        if (const auto kept = table.find(key);
            kept && is_usable(*kept) && kept->size == vector->size()) {
          continue;
        }
        const std::vector<double>& values = vector->tolist();
        table.put(key, common::FloatList{values.data(), values.size(), vector});
        added = true;
      }
      return added;
    };
    if (whole) {
      cache_files_->write_whole(cache_file(), add);
    } else {
      cache_files_->modify(cache_file(), add);
    }
    saved_ = cache_files_->load(cache_file());
    unsaved_.clear();
  } catch (const std::exception& error) {
    say(std::string("[Embedding] Failed to save cache: ") + error.what());
  }
}

void RemoteEmbeddingClient::save_cache() {
  common::MutexLock guard(lock_);
  save_cache_locked(true);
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
  unsaved_.clear();
  saved_ = std::make_shared<common::FloatListTable>();
  batch_unsaved_ = false;
  if (!cache_path_) return;
  const fs::path file = cache_file();
  common::remove_file(file);
  // Its journal and mirror go with it.
  open_cache_files_locked();
  cache_files_->remove_derived(file);
}

}  // namespace nurvex::embedding
