// Construction: the coding root, its folders, chunks.json and config.json.
#include <string>
#include <system_error>
#include <vector>

#include "coding/store/coding_context_store.hpp"
#include "coding/store/store_files.hpp"
#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/time.hpp"

namespace nurvex::coding::store {

namespace fs = std::filesystem;

namespace {

// The root made absolute without touching the disk: repeated separators and "." parts drop,
// ".." parts stay, a relative text is joined to the working directory, "" means that directory.
fs::path absolute_root(std::string_view text) {
  std::string joined;
  if (text.empty() || text.front() != '/') {
    joined = fs::current_path().string();
    // The working directory "/" already ends in the separator; another would make "//", which
    // POSIX keeps as a distinct root.
    if (joined.empty() || joined.back() != '/') joined += '/';
  }
  joined += text;

  std::size_t leading = 0;
  while (leading < joined.size() && joined[leading] == '/') ++leading;
  std::string out = leading == 2 ? "//" : "/";
  bool first = true;
  std::size_t pos = leading;
  while (pos <= joined.size()) {
    std::size_t next = joined.find('/', pos);
    if (next == std::string::npos) next = joined.size();
    const std::string_view part = std::string_view(joined).substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (!first) out += '/';
    out += part;
    first = false;
  }
  return fs::path(out);
}

// Creates one directory (with its parents when asked); an existing directory is fine, anything
// else standing there is an error.
void make_directory(const fs::path& path, bool with_parents) {
  std::error_code ec;
  if (with_parents) {
    fs::create_directories(path, ec);
  } else {
    fs::create_directory(path, ec);
  }
  if (fs::is_directory(path)) return;
  throw IoError("cannot create directory " + path.string() +
                (ec ? ": " + ec.message() : std::string(": not a directory")));
}

}  // namespace

CodingContextStore::CodingContextStore(std::string_view root_path)
    : root_path_(absolute_root(root_path)),
      agents_path_(root_path_ / "agents"),
      index_path_(root_path_ / "index"),
      chunks_path_(root_path_ / "chunks.json"),
      config_path_(root_path_ / "config.json") {
  ensure_dirs();
  global_index_path_ = index_path_ / "global_index.json";
  load_config();
  global_index_ = _load_global_index();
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
