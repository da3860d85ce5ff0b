// Every kind of file of a coding root and of the conversation data damaged in each way a disk
// fault or a hand edit gives (cut short, extended, a byte flipped; the counts, sizes and offsets
// of the binary files set to 0, -1, odd and huge values; the JSON files replaced by other
// values), then read by the store's readers and written once. A damaged store may make an
// operation fail with an error, never abort it, and no file it writes is anything but JSON with
// each key once. scripts/test-asan runs this suite under AddressSanitizer and
// UndefinedBehaviorSanitizer, which report what the plain build lets pass.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "coding/api/coding_api.hpp"
#include "common/errors.hpp"
#include "common/file_identity.hpp"
#include "common/journaled_files.hpp"
#include "common/json.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "fake_embedding_service.hpp"
#include "nurvex/memory_store/local_memory_store.hpp"
#include "tests/support/files.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::host {
namespace {

namespace fs = std::filesystem;
using common::Json;
using tests::support::read_whole_file;

constexpr const char* AGENT = "sweep";
constexpr std::size_t MIRROR_HEADER = 72;   // magic, kind, version, identity, sample, flags
constexpr std::size_t JOURNAL_HEADER = 56;  // magic, the file's identity, a nonce

using tests::support::write;

template <typename T>
T get(const std::string& bytes, std::size_t at) {
  T value{};
  if (at + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}

template <typename T>
void put(std::string& bytes, std::size_t at, T value) {
  if (at + sizeof(T) <= bytes.size()) std::memcpy(bytes.data() + at, &value, sizeof(T));
}

// A copy of the tree that keeps each file's modification time (journals extend a version of
// their file by its size and modification time), with each mirror made to vouch for its file's
// copy (a mirror names its file's device, inode and times).
void copy_store(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / fs::relative(entry.path(), from);
    if (entry.is_directory()) {
      fs::create_directories(target);
      continue;
    }
    fs::create_directories(target.parent_path());
    fs::copy_file(entry.path(), target);
    struct stat info {};
    ::stat(entry.path().c_str(), &info);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    ::utimensat(AT_FDCWD, target.c_str(), times, 0);
  }
  for (const auto& entry : fs::recursive_directory_iterator(to)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 8 || name.substr(name.size() - 7) != ".mirror") continue;
    const fs::path file = entry.path().parent_path() / name.substr(1, name.size() - 8);
    const auto identity = common::regular_file_identity(file);
    if (!identity) continue;
    std::string bytes = read_whole_file(entry.path());
    put(bytes, 16, identity->device);
    put(bytes, 24, identity->inode);
    put(bytes, 32, identity->size);
    put(bytes, 40, identity->modified_ns);
    put(bytes, 48, identity->changed_ns);
    write(entry.path(), bytes);
  }
}

// One way to damage a file: its bytes made into others.
struct Damage {
  std::string name;
  std::function<void(std::string& bytes)> apply;
};

// The values a count, size or offset is set to.
std::vector<std::pair<std::string, std::uint64_t>> field_values(std::uint64_t now) {
  return {{"0", 0},
          {"-1", std::numeric_limits<std::uint64_t>::max()},
          {"odd", now ^ 1},
          {"huge", std::uint64_t{1} << 40}};
}

// Sets the field of `width` bytes at `at` to each value (u32 fields take the low bits).
void add_field(std::vector<Damage>& damages, const std::string& name, std::size_t at,
               std::size_t width, const std::string& now_bytes,
               const std::function<void(std::string&)>& after = nullptr) {
  const std::uint64_t now =
      width == 8 ? get<std::uint64_t>(now_bytes, at) : get<std::uint32_t>(now_bytes, at);
  for (const auto& [label, set_to] : field_values(now)) {
    damages.push_back({name + " = " + label, [=, value = set_to](std::string& bytes) {
                         if (width == 8) {
                           put(bytes, at, value);
                         } else {
                           put(bytes, at, static_cast<std::uint32_t>(value));
                         }
                         if (after) after(bytes);
                       }});
  }
}

// Damages every file meets: cut, extended, flipped.
std::vector<Damage> any_file_damages() {
  const auto flip = [](double where) {
    return [where](std::string& bytes) {
      if (bytes.empty()) return;
      const auto at = std::min(bytes.size() - 1, static_cast<std::size_t>(where * bytes.size()));
      bytes[at] = static_cast<char>(bytes[at] ^ 0x24);
    };
  };
  return {
      {"emptied", [](std::string& b) { b.clear(); }},
      {"cut in half", [](std::string& b) { b.resize(b.size() / 2); }},
      {"last byte cut", [](std::string& b) { b.resize(b.empty() ? 0 : b.size() - 1); }},
      {"extended with zeros", [](std::string& b) { b.append(4096, '\0'); }},
      {"extended with text", [](std::string& b) { b += "\n{\"x\": [1, 2]}]}\n"; }},
      {"flipped at its start", flip(0.0)},
      {"flipped in its middle", flip(0.5)},
      {"flipped at its end", flip(1.0)},
  };
}

// JSON files replaced by another value or by what is not JSON.
std::vector<Damage> json_damages() {
  std::vector<Damage> damages;
  for (const char* const text : {"", "null", "[]", "{}", "[null]", "{\"a\": 1}", "[1, \"x\"]",
                                 "\"text\"", "{\"a\": {\"b\": null}}", "\xff\xfe", "[{}]"}) {
    damages.push_back({"replaced by '" + std::string(text) + "'",
                       [text = std::string(text)](std::string& b) { b = text; }});
  }
  std::string deep(20000, '[');
  deep += std::string(20000, ']');
  damages.push_back({"replaced by a deep list", [deep](std::string& b) { b = deep; }});
  return damages;
}

// The fields of a mirror: its header's kind, version and flags, and each count, size and offset
// of its body's head, its first and last entries (and the first chunk of a file contexts mirror).
std::vector<Damage> mirror_damages(const fs::path& mirror, const std::string& bytes) {
  std::vector<Damage> damages;
  add_field(damages, "kind", 8, 4, bytes);
  add_field(damages, "version", 12, 4, bytes);
  add_field(damages, "flags", 64, 8, bytes);
  const std::size_t body = MIRROR_HEADER;
  struct Layout {
    std::size_t head;
    std::size_t entry;
    std::vector<std::pair<std::size_t, std::size_t>> fields;  // offset, width
  };
  const std::string name = mirror.filename().string();
  std::optional<Layout> layout;
  if (name == ".vectors.json.mirror" || name == ".embedding_cache.json.mirror") {
    layout = Layout{16, 48, {{0, 8}, {8, 4}, {12, 4}, {16, 8}, {24, 8}, {32, 8}, {40, 8}}};
  } else if (name == ".chunks.json.mirror") {
    layout = Layout{16, 40, {{0, 8}, {8, 4}, {12, 4}, {16, 8}, {24, 8}, {32, 8}}};
  } else if (name == ".file_contexts.json.mirror") {
    Layout records{48, 96, {}};
    for (std::size_t at = 0; at < 80; at += 8) records.fields.push_back({at, 8});
    for (std::size_t at = 80; at < 96; at += 4) records.fields.push_back({at, 4});
    layout = records;
  }
  if (!layout) return damages;
  for (std::size_t at = 0; at < layout->head; at += 8) {
    add_field(damages, "body head +" + std::to_string(at), body + at, 8, bytes);
  }
  const auto count = get<std::uint64_t>(bytes, body);
  for (const std::uint64_t index : std::set<std::uint64_t>{0, count == 0 ? 0 : count - 1}) {
    const std::size_t entry = body + layout->head + layout->entry * index;
    for (const auto& [at, width] : layout->fields) {
      add_field(damages, "entry " + std::to_string(index) + " +" + std::to_string(at), entry + at,
                width, bytes);
    }
  }
  if (name == ".file_contexts.json.mirror") {
    // The first chunk: its texts, keyword and term places, lines and flags.
    const std::size_t chunk = body + 48 + 96 * count;
    std::vector<std::pair<std::size_t, std::size_t>> fields;
    for (std::size_t at = 0; at < 112; at += 8) fields.push_back({at, 8});
    for (const std::size_t at : {112, 116, 136, 140}) fields.push_back({at, 4});
    for (const std::size_t at : {120, 128, 144, 152, 160, 168, 176, 184, 192})
      fields.push_back({at, 8});
    for (const auto& [at, width] : fields) {
      add_field(damages, "chunk 0 +" + std::to_string(at), chunk + at, width, bytes);
    }
  }
  return damages;
}

// A journal's nonce and its first entry's length and checksum; for the journals of float lists,
// the first change's kind, name size and list size with the checksum made to match, so that the
// entry is replayed.
std::vector<Damage> journal_damages(const fs::path& journal, const std::string& bytes) {
  std::vector<Damage> damages;
  add_field(damages, "nonce", 48, 8, bytes);
  add_field(damages, "entry length", JOURNAL_HEADER, 4, bytes);
  add_field(damages, "entry checksum", JOURNAL_HEADER + 4, 4, bytes);
  const auto fix_checksum = [](std::string& b) {
    const auto length = get<std::uint32_t>(b, JOURNAL_HEADER);
    if (JOURNAL_HEADER + 8 + length > b.size()) return;
    const uLong crc =
        ::crc32(::crc32(0L, Z_NULL, 0),
                reinterpret_cast<const Bytef*>(b.data() + JOURNAL_HEADER + 8), length);
    put(b, JOURNAL_HEADER + 4, static_cast<std::uint32_t>(crc));
  };
  const std::string name = journal.filename().string();
  const std::size_t payload = JOURNAL_HEADER + 8;
  if (name == ".vectors.json.journal" || name == ".embedding_cache.json.journal") {
    add_field(damages, "change kind", payload, 4, bytes, fix_checksum);
    add_field(damages, "change name size", payload + 4, 4, bytes, fix_checksum);
    add_field(damages, "change list size", payload + 8, 8, bytes, fix_checksum);
  } else {
    // JSON entries: another JSON value, with a matching checksum.
    for (const std::string& text :
         {std::string("null"), std::string("[{}]"),
          std::string("[{\"set\": 99999, \"record\": {}}]"), std::string("[{\"erase\": [0, 0]}]"),
          std::string("[{\"update\": 0, \"chunks\": {\"at\": 99, \"remove\": 1, \"insert\": []}, "
                      "\"members\": {}}]"),
          std::string("[{\"update\": 0, \"edits\": {\"compact_skeleton\": [[99999, 1, \"x\"]]}, "
                      "\"members\": {}}]"),
          std::string("[[\"k\"]]"), std::string("[1]")}) {
      damages.push_back({"entry replaced by " + text, [text, fix_checksum](std::string& b) {
                           if (b.size() < JOURNAL_HEADER) return;
                           b.resize(JOURNAL_HEADER);
                           b.append(8, '\0');
                           put(b, JOURNAL_HEADER, static_cast<std::uint32_t>(text.size()));
                           b += text;
                           b.append((8 - text.size() % 8) % 8, '\0');
                           fix_checksum(b);
                         }});
    }
  }
  return damages;
}

// The SQLite header's counts and offsets (big-endian) and the first table page's cell count and
// content offset.
std::vector<Damage> database_damages() {
  std::vector<Damage> damages;
  const auto set_be = [](std::size_t at, std::size_t width, std::uint32_t value) {
    return [=](std::string& b) {
      for (std::size_t i = 0; i < width && at + i < b.size(); ++i) {
        b[at + i] = static_cast<char>(value >> (8 * (width - 1 - i)));
      }
    };
  };
  const std::vector<std::pair<std::string, std::pair<std::size_t, std::size_t>>> fields = {
      {"page size", {16, 2}},          {"change counter", {24, 4}},
      {"page count", {28, 4}},         {"freelist trunk", {32, 4}},
      {"freelist count", {36, 4}},     {"schema cookie", {40, 4}},
      {"schema format", {44, 4}},      {"text encoding", {56, 4}},
      {"page 2 cells", {4096 + 3, 2}}, {"page 2 content", {4096 + 5, 2}}};
  for (const auto& [name, place] : fields) {
    for (const std::uint32_t value : {0u, 0xffffffffu, 7u, 0x7fffffffu}) {
      damages.push_back(
          {name + " = " + std::to_string(value), set_be(place.first, place.second, value)});
    }
  }
  return damages;
}

class StoreDamageSweep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new embedding::testing::FakeEmbeddingService();
    service_->respond_with([](const auto& request, std::size_t) {
      return embedding::testing::hashed_vector_reply(request.body, 8);
    });
    ::setenv("REMOTE_EMBEDDING_URL", service_->url().c_str(), 1);
    ::setenv("REMOTE_EMBEDDING_DIMENSION", "8", 1);
    // Small files keep journals, so that each kind of journal is there to be damaged.
    common::set_journal_whole_below_for_tests(512, 64u << 10);
    sources_ = new tests::support::TempDir("nurvex-sweep-sources");
    // The stores in memory where the machine has it: every case writes and syncs a store, and
    // syncs there cost nothing. (The sources stay out of /dev, whose files are not read.)
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string kept_tmpdir = tmpdir ? tmpdir : "";
    if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
    stores_ = new tests::support::TempDir("nurvex-sweep-stores");
    if (tmpdir) {
      ::setenv("TMPDIR", kept_tmpdir.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    const fs::path project = sources_->path();
    write(project / "a.py", "def load_config(path):\n    return open(path).read()\n");
    write(project / "b.py",
          "class Server:\n    def start(self, port):\n        return port\n\n\n"
          "def helper():\n    return 1\n");
    write(project / "c.py", "import a\n\ndef main():\n    return a.load_config('x')\n");
    embedding::reset_embedding_client();
    {
      coding::api::CodingAPI api((pristine() / "coding").string());
      for (const char* file : {"a.py", "b.py", "c.py"})
        api.index_file(AGENT, (project / file).string());
      // Its class changes and its function does not: the records journal takes the change as
      // an update of part of the record.
      write(project / "b.py",
            "class Server:\n    def stop(self):\n        return None\n\n\n"
            "def helper():\n    return 1\n");
      api.delta_update(AGENT, (project / "b.py").string());
      api.vector_store().embedding_client()->save_cache();
      api.index_file(AGENT, (project / "a.py").string());
      api.vector_store().embedding_client()->save_cache();
    }
    embedding::reset_embedding_client();
    memory_store::LocalMemoryStore memories((pristine() / "data").string(), false);
    for (const char* text : {"the sky is blue", "tea at five", "the server runs on port 80"}) {
      memory_store::MemoryFields fields;
      fields.content = text;
      memories.add_memory(AGENT, fields);
    }
  }

  static void TearDownTestSuite() {
    common::set_journal_whole_below_for_tests(0);
    embedding::reset_embedding_client();
    delete stores_;
    delete sources_;
    delete service_;
  }

  static fs::path pristine() { return stores_->path() / "pristine"; }
  static fs::path scratch() { return stores_->path() / "scratch"; }

  // Copies the store, damages one file, reads it with every reader and writes once.
  void run_case(const fs::path& relative, const Damage& damage) {
    SCOPED_TRACE(relative.string() + ": " + damage.name);
    copy_store(pristine(), scratch());
    const fs::path project = sources_->path();
    const fs::path file = scratch() / relative;
    std::string bytes = read_whole_file(file);
    struct stat before {};
    ::stat(file.c_str(), &before);
    damage.apply(bytes);
    write(file, bytes);
    // A disk fault leaves the modification time: journals still extend the file.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);

    std::map<fs::path, std::string> damaged;
    for (const auto& entry : fs::recursive_directory_iterator(scratch())) {
      if (entry.path().extension() == ".json")
        damaged[entry.path()] = read_whole_file(entry.path());
    }
    const auto attempt = [&](const char* what, const std::function<void()>& call) {
      try {
        call();
      } catch (const Error&) {
        // A failure that names what is wrong is a fair answer to a damaged store.
      } catch (const std::exception& error) {
        ADD_FAILURE() << what << " threw " << typeid(error).name() << ": " << error.what();
      }
    };
    embedding::reset_embedding_client();
    attempt("the coding store", [&] {
      coding::api::CodingAPI api((scratch() / "coding").string());
      attempt("cache_stats", [&] { api.cache_stats(AGENT); });
      attempt("search_codebase", [&] { api.search_codebase(AGENT, "load the configuration", 3); });
      attempt("list_indexed_files", [&] { api.list_indexed_files(AGENT); });
      attempt("summarize_context",
              [&] { api.summarize_context(AGENT, (project / "c.py").string(), "detailed"); });
      attempt("circular_dependency_check", [&] { api.circular_dependency_check(AGENT); });
      write(project / "b.py", "class Server:\n    def restart(self):\n        return 1\n");
      attempt("delta_update", [&] { api.delta_update(AGENT, (project / "b.py").string()); });
      attempt("save_cache", [&] { api.vector_store().embedding_client()->save_cache(); });
    });
    attempt("the conversation store", [&] {
      memory_store::LocalMemoryStore memories((scratch() / "data").string(), false);
      attempt("search_memory", [&] { memories.search_memory(AGENT, "blue sky"); });
      attempt("add_memory", [&] {
        memory_store::MemoryFields fields;
        fields.content = "one more";
        memories.add_memory(AGENT, fields);
      });
    });

    // Whatever was written is JSON, each key once.
    for (const auto& entry : fs::recursive_directory_iterator(scratch())) {
      const fs::path& path = entry.path();
      if (path.extension() != ".json") continue;
      const std::string text = read_whole_file(path);
      if (damaged.count(path) != 0 && damaged[path] == text) continue;
      EXPECT_TRUE(is_json_with_each_key_once(text)) << path << " was written as:\n"
                                                    << text.substr(0, 400);
    }
  }

  static bool is_json_with_each_key_once(const std::string& text) {
    bool repeated = false;
    std::vector<std::set<std::string>> keys;
    const bool parsed =
        Json::parse(
            text,
            [&](int, Json::parse_event_t event, Json& parsed_value) {
              if (event == Json::parse_event_t::object_start) keys.emplace_back();
              if (event == Json::parse_event_t::object_end) keys.pop_back();
              if (event == Json::parse_event_t::key) {
                repeated = repeated || !keys.back().insert(parsed_value.get<std::string>()).second;
              }
              return true;
            },
            false)
            .is_discarded() == false;
    return parsed && !repeated;
  }

  static embedding::testing::FakeEmbeddingService* service_;
  static tests::support::TempDir* sources_;
  static tests::support::TempDir* stores_;
};

embedding::testing::FakeEmbeddingService* StoreDamageSweep::service_ = nullptr;
tests::support::TempDir* StoreDamageSweep::sources_ = nullptr;
tests::support::TempDir* StoreDamageSweep::stores_ = nullptr;

TEST_F(StoreDamageSweep, EveryStoreFileDamagedIsReadAndWrittenWithoutAbortOrInvalidJson) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(pristine())) {
    const fs::path relative = fs::relative(entry.path(), pristine());
    if (!entry.is_regular_file() || relative.extension() == ".lock") {
      continue;
    }
    files.push_back(relative);
  }
  std::set<std::string> kinds;
  std::size_t cases = 0;
  for (const fs::path& relative : files) {
    const std::string name = relative.filename().string();
    const std::string bytes = read_whole_file(pristine() / relative);
    std::vector<Damage> damages = any_file_damages();
    const auto add = [&](std::vector<Damage> more) {
      damages.insert(damages.end(), more.begin(), more.end());
    };
    if (relative.extension() == ".json") {
      add(json_damages());
      kinds.insert("json");
    } else if (relative.extension() == ".mirror") {
      add(mirror_damages(relative, bytes));
      kinds.insert(name);
    } else if (relative.extension() == ".journal") {
      add(journal_damages(relative, bytes));
      kinds.insert(name);
    } else if (name == "memory_store.db") {
      add(database_damages());
      kinds.insert(name);
    }
    for (const Damage& damage : damages) {
      run_case(relative, damage);
      ++cases;
      if (HasFatalFailure()) return;
    }
  }
  // Each kind of store file was there to be damaged.
  for (const char* kind :
       {"json", ".vectors.json.mirror", ".file_contexts.json.mirror", ".chunks.json.mirror",
        ".embedding_cache.json.mirror", ".global_index.json.mirror", ".vectors.json.journal",
        ".file_contexts.json.journal", ".chunks.json.journal", "memory_store.db"}) {
    EXPECT_EQ(kinds.count(kind), 1u) << kind;
  }
  std::printf("%zu damaged stores read and written\n", cases);
}

}  // namespace
}  // namespace nurvex::host
