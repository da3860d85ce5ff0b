// Construction: the coding root, its folders, chunks.json and config.json.
#include <string>
#include <system_error>
#include <vector>

#include "coding/store/coding_context_store.hpp"
#include "coding/store/held_formats.hpp"
#include "coding/store/store_files.hpp"
#include "common/absolute_path.hpp"
#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/store_folders.hpp"
#include "common/time.hpp"

namespace nurvex::coding::store {

namespace fs = std::filesystem;

namespace {

// Creates one directory (with its parents when asked); an existing directory is fine, anything
// else standing there is an error.
void make_directory(const fs::path& path, bool with_parents) {
  const int error = common::make_folder(path, with_parents);
  if (error == 0) return;
  throw IoError("cannot create directory " + path.string() + ": " +
                (error == ENOTDIR ? "not a directory" : std::generic_category().message(error)));
}

}  // namespace

CodingContextStore::CodingContextStore(std::string_view root_path)
    : root_path_(common::absolute_path(root_path)),
      agents_path_(root_path_ / "agents"),
      index_path_(root_path_ / "index"),
      chunks_path_(root_path_ / "chunks.json"),
      config_path_(root_path_ / "config.json"),
      write_lock_(root_path_ / ".write.lock"),
      // The index is small enough to read whole, without the write lock, but a call that only
      // changes it need not read it (its mirror says a file is valid without reading it). Writing
      // it whole costs more: every stored file changes it, so its journal is used from a small
      // size on.
      index_files_(1, detail::index_from_mirror, detail::read_index_file, nullptr,
                   common::JournalPolicy{.whole_below = 64u << 10}, "pellow"),
      registry_files_(
          1, RegistryTable::from_mirror, detail::read_chunks_file,
          [this]() NO_THREAD_SAFETY_ANALYSIS { return write_lock_.unless_held(); },
          common::LARGE_FILE_JOURNAL_POLICY, "pellow"),
      agent_files_(AGENT_FILES_HELD, detail::parse_agent_file, detail::write_agent_file, "pellow"),
      record_files_(
          AGENT_FILES_HELD, RecordTable::from_mirror, detail::read_records_file,
          // Called under lock_, which every use of record_files_ holds.
          [this]() NO_THREAD_SAFETY_ANALYSIS { return write_lock_.unless_held(); },
          common::LARGE_FILE_JOURNAL_POLICY, "pellow") {
  // Nothing inside the root is followed through a link: it may come from elsewhere.
  common::add_store_folder(root_path_);
  ensure_dirs();
  global_index_path_ = index_path_ / "global_index.json";
  load_config();
  remove_dead_writers_temporaries();
}

void CodingContextStore::remove_dead_writers_temporaries() const {
  for (const fs::path& folder : {root_path_, index_path_, agents_path_,
                                 root_path_ / ".embedding_cache"}) {
    common::remove_dead_writers_temporaries(folder);
  }
  for (const common::FolderEntry& entry : common::list_folder(agents_path_)) {
    if (entry.kind == common::FolderEntry::Kind::Folder) {
      common::remove_dead_writers_temporaries(agents_path_ / entry.name);
    }
  }
}

void CodingContextStore::ensure_dirs() {
  make_directory(root_path_, true);
  make_directory(agents_path_, false);
  make_directory(index_path_, false);
  common::create_file_if_absent(chunks_path_, "{}");
}

void CodingContextStore::load_config() {
  detail::StoreFileRead read = detail::read_store_file_strict(config_path_);
  if (read.kind == detail::StoreFileRead::Kind::Value) {
    config_ = std::move(read.value);
    return;
  }
  Json config = Json::object();
  config["version"] = "1.0.0";
  config["created_at"] = common::now_local_iso();
  config["stale_days_threshold"] = STALE_DAYS_THRESHOLD;
  config["module"] = "nurvex_coding";
  // Another store may have written it meanwhile: theirs stays and is the one we take.
  if (common::create_file_if_absent(config_path_, common::dump_json(config))) {
    config_ = std::move(config);
    return;
  }
  read = detail::read_store_file_strict(config_path_);
  if (read.kind != detail::StoreFileRead::Kind::Value) {
    throw IoError("config.json disappeared while it was being created: " + config_path_.string());
  }
  config_ = std::move(read.value);
}

}  // namespace nurvex::coding::store
