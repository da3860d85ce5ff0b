// Stores damaged by a disk fault or shipped by a cloned repository, read and written by the nurvex
// program (`nurvex stats`, `index`, `search`, and `nurvex serve` over stdio): a mirror whose
// ranges are not its items' is made again from its file, nothing writes through a symbolic link
// the store holds, and only the files the tools may read are hashed for freshness.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "fake_embedding_service.hpp"
#include "tests/host/serve_session.hpp"
#include "tests/support/files.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::host {
namespace {

namespace fs = std::filesystem;
using common::Json;
using embedding::testing::FakeEmbeddingService;
using embedding::testing::unit_vector_reply;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::serve_input;
using testing::ToolCall;
using tests::support::ProgramResult;
using tests::support::ProgramRun;
using tests::support::read_whole_file;
using tests::support::run_program;

using tests::support::write;

// The mirror header (magic, kind, version, the file's identity, sample checksum, flags) comes
// before the body.
constexpr std::size_t MIRROR_HEADER = 72;

std::uint64_t read_u64(const fs::path& file, std::uint64_t at) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(at));
  std::uint64_t value = 0;
  in.read(reinterpret_cast<char*>(&value), sizeof value);
  return value;
}

// Writes bytes into the file where it stands: its size and the JSON file it vouches for stay.
void overwrite(const fs::path& file, std::uint64_t at, const std::string& bytes) {
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(at));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void overwrite_u64(const fs::path& file, std::uint64_t at, std::uint64_t value) {
  overwrite(file, at, std::string(reinterpret_cast<const char*>(&value), sizeof value));
}

// A damage done to a mirror, given the mirror.
using Damage = std::function<void(const fs::path& mirror)>;

// Field `field` of entry `index` of a body whose entries of `size` bytes start at `head`.
Damage set_field(std::uint64_t head, std::uint64_t size, std::uint64_t index, std::uint64_t field,
                 std::int64_t delta_or_value, bool absolute) {
  return [=](const fs::path& mirror) {
    const std::uint64_t at = MIRROR_HEADER + head + size * index + field;
    const std::uint64_t now = read_u64(mirror, at);
    overwrite_u64(mirror, at,
                  absolute ? static_cast<std::uint64_t>(delta_or_value)
                           : now + static_cast<std::uint64_t>(delta_or_value));
  };
}

// Gives entry 1 the name of entry 0 (the name's offset is the entry's first u64, its size the
// u32 after it): the mirror then names one key twice.
Damage repeat_first_name(std::uint64_t head, std::uint64_t size) {
  return [=](const fs::path& mirror) {
    const std::uint64_t first = read_u64(mirror, MIRROR_HEADER + head);
    const std::uint64_t second = read_u64(mirror, MIRROR_HEADER + head + size);
    const auto first_size = static_cast<std::uint32_t>(read_u64(mirror, MIRROR_HEADER + head + 8));
    const std::string bytes = read_whole_file(mirror);
    overwrite(mirror, MIRROR_HEADER + second, bytes.substr(MIRROR_HEADER + first, first_size));
  };
}

// The layouts of the mirror bodies: vectors and the embedding cache (16-byte head, entries of
// 48: text begin at 24, end at 32), file contexts (48-byte head, records of 96: text begin at 0,
// end at 8), the chunk registry (16-byte head, entries of 40: value end at 32).
constexpr std::uint64_t TWO_TO_40 = std::uint64_t{1} << 40;

class DamagedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = dir_.path() / "project";
    write(project_ / "config.py",
          "def load_config(path):\n    \"\"\"Read the configuration.\"\"\"\n    return "
          "open(path).read()\n");
    write(project_ / "server.py", "def start_server(port):\n    return port\n");
    write(project_ / "client.py", "def connect(host):\n    return host\n");
    service_.respond_with([](const auto&, std::size_t) { return unit_vector_reply(768); });
  }

  ProgramResult nurvex(std::vector<std::string> args, std::string input = "") {
    ProgramRun run;
    run.working_dir = project_;
    run.args = std::move(args);
    run.input = std::move(input);
    run.env["REMOTE_EMBEDDING_URL"] = service_.url();
    return run_program(NURVEX_PROGRAM, run);
  }

  // The answers of a `nurvex serve` session to these tool calls, in order.
  std::vector<Json> serve(const std::vector<std::pair<std::string, Json>>& calls) {
    std::vector<ToolCall> tool_calls;
    for (const auto& [name, arguments] : calls) tool_calls.push_back({name, arguments});
    const std::string input = serve_input(tool_calls);
    const ProgramResult result = nurvex({"serve"}, input);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<Json> answers;
    for (const std::string& line : tests::support::lines_of(result.out)) {
      const Json message = Json::parse(line);
      if (message.value("id", 0) == 0) continue;
      const Json& content = message["result"];
      answers.push_back(content.contains("structuredContent") ? content["structuredContent"]
                                                              : content);
    }
    EXPECT_EQ(answers.size(), calls.size()) << result.out << result.err;
    return answers;
  }

  fs::path root() const { return project_ / ".nurvex_coding"; }
  fs::path agent() const { return root() / "agents" / "project"; }

  // Every JSON file of the coding root parses, and no object in it names a key twice.
  void expect_valid_json_files() {
    for (const auto& entry : fs::recursive_directory_iterator(root())) {
      const fs::path& path = entry.path();
      if (path.extension() != ".json" || path.filename().string()[0] == '.') continue;
      const std::string text = read_whole_file(path);
      std::vector<std::set<std::string>> keys;
      bool repeated = false;
      const bool parsed = Json::sax_parse(text, &repeated_key_finder(keys, repeated));
      EXPECT_TRUE(parsed) << path;
      EXPECT_FALSE(repeated) << path << " names a key twice";
    }
  }

  // Every chunk stored for a file has its vector.
  void expect_every_chunk_has_its_vector() {
    const Json records = Json::parse(read_whole_file(agent() / "file_contexts.json"));
    const Json vectors = Json::parse(read_whole_file(agent() / "vectors.json"));
    std::size_t chunks = 0;
    for (const Json& record : records) {
      for (const Json& chunk : record["chunks"]) {
        ++chunks;
        EXPECT_TRUE(vectors.contains(chunk["hash_id"].get<std::string>()))
            << record["file_path"] << " " << chunk["name"];
      }
    }
    EXPECT_GT(chunks, 0u);
  }

  // A SAX handler that notes a key met twice in one object.
  struct RepeatedKeys : Json::json_sax_t {
    std::vector<std::set<std::string>>& keys;
    bool& repeated;
    RepeatedKeys(std::vector<std::set<std::string>>& k, bool& r) : keys(k), repeated(r) {}
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
      keys.emplace_back();
      return true;
    }
    bool key(string_t& name) override {
      repeated = repeated || !keys.back().insert(name).second;
      return true;
    }
    bool end_object() override {
      keys.pop_back();
      return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
      return false;
    }
  };
  RepeatedKeys& repeated_key_finder(std::vector<std::set<std::string>>& keys, bool& repeated) {
    finder_ = std::make_unique<RepeatedKeys>(keys, repeated);
    return *finder_;
  }

  tests::support::TempDir dir_{"nurvex-damaged"};
  fs::path project_;
  FakeEmbeddingService service_;
  std::unique_ptr<RepeatedKeys> finder_;
};

struct MirrorCase {
  std::string name;
  std::string mirror;  // relative to the coding root
  Damage damage;
};

std::vector<MirrorCase> mirror_cases() {
  const std::string vectors = "agents/project/.vectors.json.mirror";
  const std::string records = "agents/project/.file_contexts.json.mirror";
  const std::string registry = ".chunks.json.mirror";
  const std::string cache = ".embedding_cache/.embedding_cache.json.mirror";
  return {
      {"a vector's text end cut short", vectors, set_field(16, 48, 0, 32, -5, false)},
      {"a vector's text end at 2^40", vectors, set_field(16, 48, 0, 32, TWO_TO_40, true)},
      {"a vector's text begin past its end", vectors, set_field(16, 48, 1, 24, 7, false)},
      {"a vector named twice", vectors, repeat_first_name(16, 48)},
      {"a record's text end one byte on", records, set_field(48, 96, 0, 8, 1, false)},
      {"a record's text end at 2^40", records, set_field(48, 96, 0, 8, TWO_TO_40, true)},
      {"a record's text begin at 0", records, set_field(48, 96, 1, 0, 0, true)},
      {"a registry key named twice", registry, repeat_first_name(16, 40)},
      {"a registry value end at 2^40", registry, set_field(16, 40, 0, 32, TWO_TO_40, true)},
      {"a registry value end one byte back", registry, set_field(16, 40, 1, 32, -1, false)},
      {"a cached embedding named twice", cache, repeat_first_name(16, 48)},
      {"a cached embedding's text end cut short", cache, set_field(16, 48, 0, 32, -3, false)},
  };
}

// Each damaged mirror is found out before its ranges are used: reading answers as before, an
// edit is indexed and written as valid JSON without a key named twice, and nothing is lost once
// the mirrors are gone (the README's remedy).
TEST_F(DamagedStoreTest, AMirrorWhoseRangesAreNotItsItemsIsMadeAgainFromItsFile) {
  for (const MirrorCase& c : mirror_cases()) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    write(project_ / "server.py", "def start_server(port):\n    return port\n");
    ASSERT_EQ(nurvex({"index"}).exit_code, 0);
    c.damage(root() / c.mirror);

    const ProgramResult stats = nurvex({"stats"});
    EXPECT_EQ(stats.exit_code, 0) << stats.err;
    EXPECT_EQ(Json::parse(stats.out)["overview"]["total_files"], 3);
    const ProgramResult search = nurvex({"search", "load the configuration"});
    EXPECT_EQ(search.exit_code, 0) << search.err;

    write(project_ / "server.py", "def start_server(port, host):\n    return port, host\n");
    const ProgramResult index = nurvex({"index"});
    EXPECT_EQ(index.exit_code, 0) << index.err;
    EXPECT_THAT(index.out, HasSubstr("indexed 1 files"));
    expect_valid_json_files();
    expect_every_chunk_has_its_vector();
    const ProgramResult indexed = nurvex({"stats"});
    EXPECT_EQ(indexed.exit_code, 0) << indexed.err;

    for (const auto& entry : fs::recursive_directory_iterator(root())) {
      if (entry.path().extension() == ".mirror") fs::remove(entry.path());
    }
    const ProgramResult again = nurvex({"stats"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(Json::parse(again.out)["overview"], Json::parse(indexed.out)["overview"]);
  }
}

// Through `nurvex serve` the same: the delta update of an edited file stores its vectors.
TEST_F(DamagedStoreTest, ADeltaUpdateOverADamagedVectorMirrorStoresItsVectors) {
  for (const std::uint64_t end : {std::uint64_t{0}, TWO_TO_40}) {
    SCOPED_TRACE(end);
    fs::remove_all(root());
    write(project_ / "server.py", "def start_server(port):\n    return port\n");
    ASSERT_EQ(nurvex({"index"}).exit_code, 0);
    set_field(16, 48, 0, 32, static_cast<std::int64_t>(end),
              true)(root() / "agents/project/.vectors.json.mirror");
    write(project_ / "server.py", "def start_server(port, host):\n    return port, host\n");
    const std::vector<Json> answers = serve({{"delta_update", {{"file_path", "server.py"}}}});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["status"], "delta_applied") << answers[0];
    expect_valid_json_files();
    expect_every_chunk_has_its_vector();
  }
}

// A conversation database or a coding journal that is a symbolic link is refused, naming the
// file, and what it leads to stays as it was; a data folder that is itself a link is used.
TEST_F(DamagedStoreTest, StoreFilesThatAreSymbolicLinksAreRefusedNamingTheFile) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  const fs::path data = project_ / ".nurvex_data";
  fs::create_directories(data);
  struct Case {
    std::string name;
    fs::path target;
  };
  const bool zero_journal = fs::exists("/dev/zero-journal");  // left by another program
  for (const Case& c :
       {Case{"a dangling link", outside / "made.db"}, Case{"a link to /dev/zero", "/dev/zero"}}) {
    SCOPED_TRACE(c.name);
    fs::remove(data / "memory_store.db");
    fs::create_symlink(c.target, data / "memory_store.db");
    const std::vector<Json> answers =
        serve({{"add_memory", {{"memories", Json::array({{{"lossless_restatement", "the sky is blue"}}})}}}});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_THAT(answers[0].dump(), HasSubstr("memory_store.db: it is a symbolic link"));
    EXPECT_FALSE(fs::exists(outside / "made.db"));
    EXPECT_EQ(fs::exists("/dev/zero-journal"), zero_journal);
  }
  fs::remove(data / "memory_store.db");
  fs::remove_all(data);
  fs::create_directory_symlink(outside, data);
  const std::vector<Json> answers =
      serve({{"add_memory", {{"memories", Json::array({{{"lossless_restatement", "the sky is blue"}}})}}}});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_THAT(answers[0].dump(), Not(HasSubstr("symbolic link")));
  EXPECT_TRUE(fs::is_regular_file(outside / "memory_store.db"));
}

// Every file below the folder with its bytes and modification time, links as links.
std::map<std::string, std::string> tree_contents(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string seen = entry.is_symlink() ? "-> " + fs::read_symlink(entry.path()).string() : "";
    if (!entry.is_symlink() && entry.is_regular_file()) {
      seen = read_whole_file(entry.path()) + " @" +
             std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count());
    }
    found[entry.path().lexically_relative(folder).string()] = seen;
  }
  return found;
}

// A store shipped with symbolic links inside it, to the user's own files and folders: `nurvex
// index` and the tools refuse the link by name, and neither read from nor write to what it
// names (nothing of it lands in the store, nothing there is made, replaced or renamed).
TEST_F(DamagedStoreTest, LinksInsideAShippedStoreAreNeverFollowed) {
  ASSERT_EQ(nurvex({"index"}).exit_code, 0);
  ASSERT_EQ(serve({{"create_snapshot", {{"message", "first"}}}}).size(), 1u);
  const fs::path pristine = dir_.path() / "pristine";
  fs::copy(root(), pristine, fs::copy_options::recursive);
  const std::string secret = "the user's own text";
  struct Case {
    std::string link;
    bool index_uses;  // `nurvex index` meets it
    bool tools_use;   // index_file or create_snapshot meets it
  };
  const Case cases[] = {{"chunks.json", true, true},
                        {".known_files", true, false},
                        {".write.lock", true, true},
                        {"index/global_index.json", true, true},
                        {"agents/project/file_contexts.json", true, true},
                        {"agents/project/vectors.json", true, true},
                        {"agents/project", true, true},
                        {"agents", true, true},
                        {"index", true, true},
                        {".embedding_cache", true, true},
                        {".nurvex/objects", false, true}};
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    fs::remove_all(root());
    fs::copy(pristine, root(), fs::copy_options::recursive);
    const fs::path link = root() / c.link;
    const fs::path outside = dir_.path() / ("outside-" + std::to_string(++made));
    // A folder leads to the store's own folder moved out, a file to a JSON file of the user's.
    const bool folder = fs::is_directory(link);
    fs::create_directories(outside);
    if (folder) {
      fs::rename(link, outside / "folder");
      write(outside / "folder" / "user.json", "{\"note\": \"" + secret + "\"}");
    } else {
      fs::remove(link);
      write(outside / "user.json", "{\"note\": \"" + secret + "\"}");
    }
    fs::create_symlink(outside / (folder ? "folder" : "user.json"), link);
    const auto before = tree_contents(outside);
    write(project_ / "config.py",
          "def load_config(path):\n    return " + std::to_string(made) + "\n");

    const ProgramResult index = nurvex({"index"});
    if (c.index_uses) {
      EXPECT_EQ(index.exit_code, 1) << index.err;
      EXPECT_THAT(index.err,
                  AllOf(HasSubstr(".nurvex_coding/" + c.link), HasSubstr("is a symbolic link")));
    }
    const ProgramResult session =
        nurvex({"serve"}, serve_input({{"index_file", {{"file_path", "config.py"}}},
                                       {"create_snapshot", {{"message", "second"}}}}));
    EXPECT_EQ(session.exit_code, 0) << session.err;
    if (c.tools_use) {
      EXPECT_THAT(session.out + session.err,
                  AllOf(HasSubstr(".nurvex_coding/" + c.link), HasSubstr("is a symbolic link")));
    }
    EXPECT_EQ(tree_contents(outside), before);
    for (const auto& entry : fs::recursive_directory_iterator(root())) {
      if (entry.is_symlink() || !entry.is_regular_file()) continue;
      EXPECT_THAT(read_whole_file(entry.path()), Not(HasSubstr(secret))) << entry.path();
    }
  }

  // The coding root itself may be a link: the user named it.
  fs::remove_all(root());
  fs::create_directories(dir_.path() / "linked-root");
  fs::create_directory_symlink(dir_.path() / "linked-root", root());
  const ProgramResult index = nurvex({"index"});
  EXPECT_EQ(index.exit_code, 0) << index.err;
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "linked-root" / "chunks.json"));
}

// Stored paths outside the working folder, of the kernel's files, or of something that is not a
// regular file are not opened for their freshness through `nurvex serve`; `nurvex stats` hashes
// stored files anywhere but never the kernel's.
TEST_F(DamagedStoreTest, FreshnessIsToldOnlyOfFilesTheToolsMayRead) {
  const fs::path outside = dir_.path() / "outside.py";
  write(outside, "x = 1\n");
  ASSERT_EQ(::mkfifo((project_ / "pipe.py").c_str(), 0600), 0);
  const std::vector<std::string> paths = {outside.string(), "/proc/self/environ", "pipe.py",
                                          "config.py"};
  std::vector<std::pair<std::string, Json>> calls;
  for (const std::string& path : paths) {
    calls.push_back({"index_file", {{"file_path", path}, {"chunks", Json::array()}}});
  }
  calls.push_back({"cache_stats", Json::object()});
  const std::vector<Json> answers = serve(calls);
  ASSERT_EQ(answers.size(), calls.size());
  std::map<std::string, std::string> served;
  for (const Json& file : answers.back()["per_file"]) {
    served[file["file_path"].get<std::string>()] = file["freshness"].get<std::string>();
  }
  EXPECT_EQ(served[outside.string()], "unknown");
  EXPECT_EQ(served["/proc/self/environ"], "unknown");
  EXPECT_EQ(served["pipe.py"], "unknown");
  EXPECT_EQ(served["config.py"], "fresh");

  const ProgramResult stats = nurvex({"stats"});
  ASSERT_EQ(stats.exit_code, 0) << stats.err;
  std::map<std::string, std::string> told;
  const Json stats_json = Json::parse(stats.out);
  for (const Json& file : stats_json["per_file"]) {
    told[file["file_path"].get<std::string>()] = file["freshness"].get<std::string>();
  }
  EXPECT_EQ(told[outside.string()], "stale");  // stored without its text, so not as it is now
  EXPECT_EQ(told["/proc/self/environ"], "unknown");
  EXPECT_EQ(told["pipe.py"], "unknown");
}

// Stored files deleted since: through `nurvex serve`, one inside the working folder (however
// its path is spelled, in a folder deleted with it too) is "missing", and the scope "stale" drops
// it; one outside the folder, or behind a link that leads out of it, is "unknown" and stays.
TEST_F(DamagedStoreTest, AStoredFileDeletedFromInsideTheWorkingFolderIsMissing) {
  const fs::path outside = dir_.path() / "outside";
  write(outside / "linked.py", "y = 2\n");
  write(outside / "alone.py", "z = 3\n");
  write(project_ / "sub" / "deep" / "inner.py", "w = 4\n");
  fs::create_directory_symlink(outside, project_ / "out");
  const std::vector<std::string> inside = {"config.py", (project_ / "server.py").string(),
                                           "sub/deep/inner.py"};
  const std::vector<std::string> elsewhere = {"out/linked.py", (outside / "alone.py").string()};
  std::vector<std::pair<std::string, Json>> calls;
  for (const std::string& path : inside) calls.push_back({"index_file", {{"file_path", path}}});
  for (const std::string& path : elsewhere) {
    calls.push_back({"index_file", {{"file_path", path}, {"chunks", Json::array()}}});
  }
  ASSERT_EQ(serve(calls).size(), calls.size());
  fs::remove(project_ / "config.py");
  fs::remove(project_ / "server.py");
  fs::remove_all(project_ / "sub");
  fs::remove(outside / "linked.py");
  fs::remove(outside / "alone.py");

  const std::vector<Json> answers =
      serve({{"cache_stats", Json::object()},
             {"summarize_context", {{"file_path", "config.py"}, {"verbosity", "normal"}}},
             {"invalidate_cache", {{"scope", "stale"}}},
             {"list_indexed_files", Json::object()}});
  ASSERT_EQ(answers.size(), 4u);
  std::map<std::string, std::string> told;
  for (const Json& file : answers[0]["per_file"]) {
    told[file["file_path"].get<std::string>()] = file["freshness"].get<std::string>();
  }
  for (const std::string& path : inside) EXPECT_EQ(told[path], "missing") << path;
  for (const std::string& path : elsewhere) EXPECT_EQ(told[path], "unknown") << path;
  EXPECT_EQ(answers[0]["freshness"]["missing"], 3);
  EXPECT_EQ(answers[1]["freshness"], "missing");
  std::set<std::string> dropped;
  for (const Json& path : answers[2]["files"]) dropped.insert(path.get<std::string>());
  EXPECT_EQ(dropped, std::set<std::string>(inside.begin(), inside.end())) << answers[2];
  std::set<std::string> kept;
  for (const Json& file : answers[3]["items"]) kept.insert(file["file_path"].get<std::string>());
  EXPECT_EQ(kept, std::set<std::string>(elsewhere.begin(), elsewhere.end())) << answers[3];
}

}  // namespace
}  // namespace nurvex::host
