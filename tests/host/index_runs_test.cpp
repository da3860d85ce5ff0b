// `nurvex index` over a project's life, run as a process against a loopback embedding service:
// a git history of edits, additions, deletions and renames replayed commit by commit, a run
// while a server stores files beside it, and runs from a subfolder. After each run the store
// holds what a fresh index of the same tree holds: the same files and chunks, a vector for the
// same chunks and no other, the same search results.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "coding/api/coding_api.hpp"
#include "common/json.hpp"
#include "common/python.hpp"
#include "common/text.hpp"
#include "fake_embedding_service.hpp"
#include "tests/support/file_system_double.hpp"
#include "tests/support/files.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::host {
namespace {

namespace fs = std::filesystem;
using common::Json;
using embedding::testing::FakeEmbeddingService;
using embedding::testing::hashed_vector_reply;
using embedding::testing::RecordedRequest;
using embedding::testing::Reply;
using ::testing::MatchesRegex;
using tests::support::ProgramResult;
using tests::support::ProgramRun;
using tests::support::run_program;

constexpr std::size_t DIMENSION = 32;

using tests::support::write;

// What a coding root holds for an agent, as a fresh index of the same tree holds it.
struct StoreContent {
  std::map<std::string, std::string> chunks;  // file -> its stored chunks as JSON
  std::map<std::string, std::string>
      vectored;  // file -> one mark per chunk: '+' when it has a vector
  std::size_t vectors = 0;
};

StoreContent content_of(const fs::path& root, const std::string& agent) {
  coding::api::CodingAPI api(root.string());
  const coding::store::RecordsSnapshot records = api.store().load_records(agent);
  const coding::vectors::VectorsSnapshot vectors = api.vector_store()._load_vectors(agent);
  StoreContent content;
  for (std::size_t i = 0; i < records->size(); ++i) {
    const std::shared_ptr<const Json> held = records->record(i);
    const Json& record = *held;
    const std::string path = common::get_string(record, "file_path");
    const Json& chunks = record.at("chunks");
    content.chunks[path] = common::dump_json(chunks, common::JsonStyle::OneLine);
    std::string marks;
    for (const Json& chunk : chunks) {
      marks += vectors->contains(common::get_string(chunk, "hash_id")) ? '+' : '-';
    }
    content.vectored[path] = marks;
  }
  content.vectors = vectors->size();
  return content;
}

void expect_same_store(const StoreContent& got, const StoreContent& fresh) {
  EXPECT_EQ(got.chunks, fresh.chunks);
  EXPECT_EQ(got.vectored, fresh.vectored);
  EXPECT_EQ(got.vectors, fresh.vectors);
}

// The service gives each text its own vector; a text holding `held` waits until released, so
// that a test can act while a run is in the middle of its work.
class EmbeddingService {
 public:
  explicit EmbeddingService(std::string held = "") : held_(std::move(held)) {
    service_.respond_with([this](const RecordedRequest& request, std::size_t) {
      if (!held_.empty() && request.body.find(held_) != std::string::npos) {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
      }
      return hashed_vector_reply(request.body, DIMENSION);
    });
  }

  std::string url() const { return service_.url(); }
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return waiting_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::string held_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool waiting_ = false;
  bool released_ = false;
  FakeEmbeddingService service_;  // last: stopped first, while the rest still lives
};

class IndexRunsTest : public ::testing::Test {
 protected:
  ProgramResult nurvex(const fs::path& folder, std::vector<std::string> args,
                       const std::string& embedding_url, const std::string& input = "") {
    ProgramRun run;
    run.working_dir = folder;
    run.args = std::move(args);
    run.input = input;
    run.env["REMOTE_EMBEDDING_URL"] = embedding_url;
    run.env["REMOTE_EMBEDDING_DIMENSION"] = std::to_string(DIMENSION);
    return run_program(NURVEX_PROGRAM, run);
  }

  // A fresh index of the folder into its own root, then what it holds.
  StoreContent fresh_index(const fs::path& folder, const std::string& agent,
                           const std::string& embedding_url) {
    fs::remove_all(fresh_root_);
    const ProgramResult fresh =
        nurvex(folder, {"index", "--root", fresh_root_.string(), "--agent", agent}, embedding_url);
    EXPECT_EQ(fresh.exit_code, 0) << fresh.err;
    return content_of(fresh_root_, agent);
  }

  // Every hit above the score floor, as "path:line name score", in a fixed order: the two stores
  // keep their files in another order, which may order hits of equal score otherwise.
  std::vector<std::string> hits(const fs::path& folder, const fs::path& root,
                                const std::string& agent, const std::string& query,
                                const std::string& embedding_url) {
    const ProgramResult found = nurvex(
        folder,
        {"search", query, "--json", "--top-k", "10000", "--root", root.string(), "--agent", agent},
        embedding_url);
    EXPECT_EQ(found.exit_code, 0) << found.err;
    std::vector<std::string> lines;
    for (const Json& hit : common::get_array(common::parse_json(found.out), "results")) {
      const Json& chunk = hit.at("chunk");
      lines.push_back(common::get_string(hit, "file_path") + ":" + chunk.at("start_line").dump() +
                      " " + common::get_string(chunk, "name") + " " + hit.at("score").dump());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  tests::support::TempDir dir_{"nurvex-index-runs"};
  fs::path fresh_root_ = dir_.path() / "fresh-root";
};

// A project's Python files as a history makes them: functions written, changed, moved and
// removed, files added, deleted and renamed. Each function's code is its own (its name is in
// every line), as in a real project, so two chunks share a vector only when they are the same.
class PythonProject {
 public:
  explicit PythonProject(unsigned seed) : random_(seed) {
    for (int n = 0; n < 4; ++n) add_file();
  }

  // One to three changes of a kind a commit makes.
  void change() {
    const int changes = pick(1, 3);
    for (int n = 0; n < changes; ++n) {
      switch (pick(0, 7)) {
        case 0: edit(any_file()); break;
        case 1: files_[any_file()].push_back(new_function()); break;
        case 2: {
          auto& functions = files_[any_file()];
          functions.insert(functions.begin(), new_function());  // moves every line below
          break;
        }
        case 3: {
          auto& functions = files_[any_file()];
          if (functions.size() > 1) {
            functions.erase(functions.begin() + pick(0, static_cast<int>(functions.size()) - 1));
          }
          break;
        }
        case 4: add_file(); break;
        case 5:
          if (files_.size() > 2) files_.erase(any_file());
          break;
        case 6: rename(any_file()); break;
        default: edit(rename(any_file())); break;
      }
    }
  }

  // Writes the files into the folder and removes those the project no longer has.
  void write_into(const fs::path& folder) const {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file() && entry.path().extension() == ".py" &&
          files_.count(fs::relative(entry.path(), folder).string()) == 0) {
        fs::remove(entry.path());
      }
    }
    for (const auto& [path, functions] : files_) write(folder / path, text_of(functions));
  }

 private:
  struct Function {
    std::string name;
    int version = 0;
  };

  int pick(int least, int most) { return std::uniform_int_distribution<int>(least, most)(random_); }

  std::string any_file() {
    auto it = files_.begin();
    std::advance(it, pick(0, static_cast<int>(files_.size()) - 1));
    return it->first;
  }

  Function new_function() {
    static const char* const VERBS[] = {"load", "save", "parse", "render", "merge", "count"};
    static const char* const NOUNS[] = {"record", "config", "token", "report", "cache", "query"};
    return {std::string(VERBS[pick(0, 5)]) + "_" + NOUNS[pick(0, 5)] + "_" +
            std::to_string(++made_)};
  }

  void add_file() {
    static const char* const FOLDERS[] = {"", "pkg/", "pkg/sub/", "tools/"};
    std::vector<Function> functions;
    for (int n = pick(1, 3); n > 0; --n) functions.push_back(new_function());
    files_[FOLDERS[pick(0, 3)] + std::string("module_") + std::to_string(++made_) + ".py"] =
        std::move(functions);
  }

  void edit(const std::string& path) {
    auto& functions = files_[path];
    ++functions[pick(0, static_cast<int>(functions.size()) - 1)].version;
  }

  std::string rename(const std::string& path) {
    const std::string renamed =
        (fs::path(path).parent_path() / ("renamed_" + std::to_string(++made_) + ".py")).string();
    files_[renamed] = files_[path];
    files_.erase(path);
    return renamed;
  }

  static std::string text_of(const std::vector<Function>& functions) {
    std::string text = "import os\n";
    for (const Function& f : functions) {
      const std::string words = f.name.substr(0, f.name.rfind('_'));
      text += "\n\ndef " + f.name + "(value):\n    \"\"\"" + words + " of the value.\"\"\"\n" +
              "    " + f.name + "_seen = os.path.join(value, \"" + words + "\")\n" + "    return " +
              f.name + "_seen + \"" + std::to_string(f.version) + "\"\n";
    }
    return text;
  }

  std::mt19937 random_;
  int made_ = 0;
  std::map<std::string, std::vector<Function>> files_;
};

ProgramResult git(const fs::path& repository, std::vector<std::string> args) {
  ProgramRun run;
  run.working_dir = repository;
  run.args = {"-c", "user.name=Nurvex Test", "-c", "user.email=test@example.invalid"};
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  ProgramResult result = run_program("/usr/bin/git", run);
  EXPECT_EQ(result.exit_code, 0) << "git " << args.front() << ": " << result.err;
  return result;
}

// Each commit of a history checked out and indexed into one root, which then holds what a fresh
// index of that commit holds: above all no vector of a chunk that an edit, a deletion or a
// rename left behind.
TEST_F(IndexRunsTest, ReplayingAGitHistoryKeepsTheStoreEqualToAFreshIndexOfEachCommit) {
  constexpr int COMMITS = 30;
  const std::string agent = "history";
  const fs::path repository = dir_.path() / "repository";
  const fs::path root = dir_.path() / "replayed-root";
  fs::create_directories(repository);
  git(repository, {"init", "-q"});
  PythonProject project(54);
  std::vector<std::string> commits;
  for (int n = 0; n < COMMITS; ++n) {
    if (n > 0) project.change();
    project.write_into(repository);
    git(repository, {"add", "-A"});
    git(repository, {"commit", "-q", "--allow-empty", "-m", "change " + std::to_string(n)});
    commits.push_back(common::strip_whitespace(git(repository, {"rev-parse", "HEAD"}).out));
  }

  EmbeddingService service;
  for (int n = 0; n < COMMITS; ++n) {
    SCOPED_TRACE("commit " + std::to_string(n));
    git(repository, {"checkout", "-q", "--detach", commits[n]});
    const ProgramResult replayed =
        nurvex(repository, {"index", "--root", root.string(), "--agent", agent}, service.url());
    ASSERT_EQ(replayed.exit_code, 0) << replayed.err;
    expect_same_store(content_of(root, agent), fresh_index(repository, agent, service.url()));
    for (const char* query : {"load the record", "parse config token", "render report cache"}) {
      EXPECT_EQ(hits(repository, root, agent, query, service.url()),
                hits(repository, fresh_root_, agent, query, service.url()))
          << query;
    }
    if (HasFailure()) break;
  }
}

// While a run waits on the service, a server stores a new file that holds a function the run
// has just removed from another file: the server finds that function's vector stored and
// embeds nothing. The run's end, which drops the vectors no chunk uses, reads what the server
// stored and keeps it; the vectors of the run's own replaced chunks go.
TEST_F(IndexRunsTest, AVectorAServerStoresBesideARunStaysAndTheRunsLeftoversGo) {
  const fs::path project = dir_.path() / "project";
  const std::string moved = "def moved_function(value):\n    return value * 2\n";
  write(project / "a.py", moved + "\n\ndef replaced_function(value):\n    return value - 1\n");
  write(project / "b.py", "def other_function(value):\n    return value + 1\n");
  EmbeddingService service("held_marker");
  ASSERT_EQ(nurvex(project, {"index"}, service.url()).exit_code, 0);

  write(project / "a.py",
        "def held_marker(value):\n    return value * 3\n\n\n"
        "def replacing_function(value):\n    return value - 2\n");
  ProgramResult run;
  std::thread indexing([&] { run = nurvex(project, {"index"}, service.url()); });
  ASSERT_TRUE(service.wait_until_held());
  write(project / "c.py", moved);  // moved here from a.py, at the same lines
  const std::string handshake =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n";
  const ProgramResult served = nurvex(
      project, {"serve"}, service.url(),
      handshake + R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"index_file",)"
                  R"("arguments":{"file_path":"c.py"}}})"
                  "\n");
  service.release();
  indexing.join();
  EXPECT_EQ(served.exit_code, 0) << served.err;
  EXPECT_THAT(served.out, ::testing::HasSubstr("File chunks stored. Count: 2"));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out,
              MatchesRegex("indexed 1 files \\([0-9]+ chunks\\), 1 unchanged, 0 removed, .*"));

  const std::string agent = "project";
  const StoreContent stored = content_of(project / ".nurvex_coding", agent);
  EXPECT_EQ(stored.vectored.at("c.py"), "++");
  expect_same_store(stored, fresh_index(project, agent, service.url()));
}

// A file left as it was since an earlier run is not read again: what that run learned of it
// (binary or not, its content hash) holds while its size, times and inode stay. An edit that
// keeps the size and puts the modification time back still moves the change time, which no
// program can set, so the next run reads and indexes the file again.
TEST_F(IndexRunsTest, AFileEditedInPlaceWithItsSizeAndModificationTimeKeptIsIndexedAgain) {
  const fs::path project = dir_.path() / "project";
  const std::string agent = "A";
  write(project / "a.py", "def f():\n    return 'a'\n");
  write(project / "b.py", "def g():\n    return 'b'\n");
  write(project / "data.bin", std::string("\0\1\2", 3));
  // Files changed within a clock tick of a run are read by every run until they settle.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EmbeddingService service;
  ASSERT_EQ(nurvex(project, {"index", "--agent", agent}, service.url()).exit_code, 0);
  ASSERT_TRUE(fs::exists(project / ".nurvex_coding" / ".known_files"));

  const fs::path edited = project / "a.py";
  struct stat before {};
  ASSERT_EQ(::stat(edited.c_str(), &before), 0);
  write(edited, "def f():\n    return 'z'\n");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, edited.c_str(), times, 0), 0);
  // Settled too: then only its change time tells the edit.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));

  const ProgramResult run = nurvex(project, {"index", "--agent", agent}, service.url());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, MatchesRegex("indexed 1 files \\([0-9]+ chunks\\), 1 unchanged, 0 removed, "
                                    "1 skipped \\(1 binary\\), .*"));
  expect_same_store(content_of(project / ".nurvex_coding", agent),
                    fresh_index(project, agent, service.url()));
}

// A run from a subfolder, with the project's root, leaves alone what was stored with relative
// paths from the project folder (walking ".." or "."), and still removes a file gone from every
// folder its relative path could be read from.
// What a run reads follows what it does: with nothing changed it needs the records and the
// vectors, not the chunk registry (kept whole, it grows with every edit a store has seen). A
// registry that cannot be read at all shows it: the run that changes nothing still succeeds,
// and the run with a file to index still fails on it.
TEST_F(IndexRunsTest, ARunWithNothingToIndexDoesNotReadTheChunkRegistry) {
  const fs::path project = dir_.path() / "project";
  write(project / "a.py", "def f():\n    return 'a'\n");
  EmbeddingService service;
  ASSERT_EQ(nurvex(project, {"index", "--agent", "A"}, service.url()).exit_code, 0);
  const fs::path registry = project / ".nurvex_coding" / "chunks.json";
  fs::remove(registry);
  fs::create_directory(registry);  // a read of it fails

  const ProgramResult unchanged = nurvex(project, {"index", "--agent", "A"}, service.url());
  EXPECT_EQ(unchanged.exit_code, 0) << unchanged.err;
  EXPECT_THAT(unchanged.out, MatchesRegex("indexed 0 files \\(0 chunks\\), 1 unchanged, .*"));

  write(project / "b.py", "def g():\n    return 'b'\n");
  const ProgramResult changed = nurvex(project, {"index", "--agent", "A"}, service.url());
  EXPECT_EQ(changed.exit_code, 1);
  EXPECT_THAT(changed.err, ::testing::HasSubstr("chunks.json"));
}

TEST_F(IndexRunsTest, ARunFromASubfolderRemovesOnlyRelativeRecordsSurelyGone) {
  const fs::path project = dir_.path() / "project";
  const fs::path subfolder = project / "src";
  for (const char* path : {"top.py", "src/a.py", "src/b.py", "src/gone.py"}) {
    write(project / path, std::string("def f():\n    return '") + path + "'\n");
  }
  EmbeddingService service;
  ASSERT_EQ(nurvex(project, {"index", "--agent", "A"}, service.url()).exit_code, 0);
  fs::remove(subfolder / "gone.py");

  const auto stored = [&] {
    std::set<std::string> paths;
    for (const auto& [path, chunks] : content_of(project / ".nurvex_coding", "A").chunks) {
      paths.insert(path);
    }
    return paths;
  };
  struct Case {
    std::string walked;
    std::string summary;
    std::set<std::string> stored;
  };
  const std::vector<Case> cases = {
      // Above the working folder: no relative record is judged.
      {"..",
       "indexed 3 files \\(6 chunks\\), 0 unchanged, 0 removed, .*",
       {"../src/a.py", "../src/b.py", "../top.py", "src/a.py", "src/b.py", "src/gone.py",
        "top.py"}},
      // The working folder: src/gone.py, gone from here and from every folder above, goes;
      // src/a.py, which the project folder holds, stays.
      {".",
       "indexed 2 files \\(4 chunks\\), 0 unchanged, 1 removed, .*",
       {"../src/a.py", "../src/b.py", "../top.py", "a.py", "b.py", "src/a.py", "src/b.py",
        "top.py"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.walked);
    const ProgramResult run =
        nurvex(subfolder, {"index", "--root", "../.nurvex_coding", "--agent", "A", c.walked},
               service.url());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out, MatchesRegex(c.summary));
    EXPECT_EQ(stored(), c.stored);
  }
}

// A nested project with a store of its own (`outer/inner/.nurvex_coding`): a file deleted from it
// leaves its store even when the project around it holds a file of the same relative path, and
// the folders above the store's count no longer.
TEST_F(IndexRunsTest, ANestedProjectsStoreRemovesItsDeletedFilesThatTheOuterProjectAlsoHolds) {
  const fs::path outer = dir_.path() / "outer";
  const fs::path inner = outer / "inner";
  for (const char* path :
       {"util.py", "setup.py", "inner/util.py", "inner/setup.py", "inner/main.py"}) {
    write(outer / path, std::string("def f():\n    return '") + path + "'\n");
  }
  EmbeddingService service;
  ASSERT_EQ(nurvex(inner, {"index", "--agent", "A"}, service.url()).exit_code, 0);
  fs::remove(inner / "util.py");
  fs::remove(inner / "setup.py");

  const ProgramResult run = nurvex(inner, {"index", "--agent", "A"}, service.url());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, MatchesRegex("indexed 0 files \\(0 chunks\\), 1 unchanged, 2 removed, .*"));
  expect_same_store(content_of(inner / ".nurvex_coding", "A"),
                    fresh_index(inner, "A", service.url()));
}

// The project and its store on file systems that users keep them on and that lack what the
// kernel's own offer, stood in for by a FUSE double. Each time the store ends equal to a fresh
// index of the same tree.
class OtherFileSystemsTest : public IndexRunsTest {
 protected:
  // Indexes the project, changes it, indexes it again: the store is as a fresh index makes it.
  void index_change_and_index_again(const fs::path& project, const std::string& agent) {
    write(project / "a.py", "def f():\n    return 'a'\n");
    write(project / "b.py", "def g():\n    return 'b'\n");
    EmbeddingService service;
    const ProgramResult first = nurvex(project, {"index", "--agent", agent}, service.url());
    ASSERT_EQ(first.exit_code, 0) << first.err;
    write(project / "a.py", "def f():\n    return 'changed'\n");
    write(project / "c.py", "def h():\n    return 'c'\n");
    fs::remove(project / "b.py");
    const ProgramResult second = nurvex(project, {"index", "--agent", agent}, service.url());
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_THAT(second.out,
                MatchesRegex("indexed 2 files \\([0-9]+ chunks\\), 0 unchanged, 1 removed, .*"));
    expect_same_store(content_of(project / ".nurvex_coding", agent),
                      fresh_index(project, agent, service.url()));
  }

  tests::support::TempDir mounts_{"nurvex-other-fs"};
};

// exFAT and FAT have no hard links, which the store made its new files with; some FUSE file
// systems have no rename flags either.
TEST_F(OtherFileSystemsTest, AStoreWorksOnAFileSystemWithoutHardLinks) {
  const struct {
    const char* what;
    tests::support::FileSystemTraits traits;
  } kinds[] = {
      {"no-links", {.no_links = true}},
      {"no-links-nor-rename-flags", {.no_links = true, .no_rename_flags = true}},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    const fs::path folder = mounts_.path() / kind.what;
    const tests::support::FileSystemDouble mounted(folder, kind.traits);
    REQUIRE_MOUNTED(mounted);
    index_change_and_index_again(mounted.path() / "project", "A");
  }
}

// A file server stamps files with its own clock, here 5 s behind this machine's, in whole
// seconds and with no change time of its own. An edit of the same size within the second of the
// run before it keeps every field a run records, so that run must not have recorded the file:
// whether a file changed too lately to be recorded is told by the file system's clock, with the
// store on the same file server and on this machine. Once the server's clock moved on, the file
// is recorded, and a later edit is seen by its new time.
TEST_F(OtherFileSystemsTest, AnEditWithinTheTickOfAFileServerWhoseClockRunsBehindIsIndexed) {
  for (const bool store_on_server : {true, false}) {
    SCOPED_TRACE(store_on_server ? "store on the file server" : "store on this machine");
    const fs::path folder = mounts_.path() / (store_on_server ? "with-store" : "without-store");
    const tests::support::FileSystemDouble server(folder, {.own_clock = true});
    REQUIRE_MOUNTED(server);
    const std::int64_t behind = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count() -
                                5;
    server.set_clock(behind);
    const fs::path project = server.path() / "project";
    const fs::path root = store_on_server ? project / ".nurvex_coding" : folder / "root";
    const std::vector<std::string> index = {"index", "--root", root.string(), "--agent", "A"};
    EmbeddingService service;
    const auto index_and_compare = [&](const std::string& summary) {
      const ProgramResult run = nurvex(project, index, service.url());
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_THAT(run.out, MatchesRegex(summary));
      expect_same_store(content_of(root, "A"), fresh_index(project, "A", service.url()));
    };

    write(project / "a.py", "def f():\n    return 'a'\n");
    write(project / "b.py", "def g():\n    return 'b'\n");
    index_and_compare("indexed 2 files .*");
    write(project / "a.py", "def f():\n    return 'z'\n");  // the same second on the server
    index_and_compare("indexed 1 files \\([0-9]+ chunks\\), 1 unchanged, .*");

    server.set_clock(behind + 10);
    index_and_compare("indexed 0 files \\(0 chunks\\), 2 unchanged, .*");  // now recorded
    write(project / "a.py", "def f():\n    return 'y'\n");
    index_and_compare("indexed 1 files \\([0-9]+ chunks\\), 1 unchanged, .*");
  }
}

// On a volume that folds case, `mv cmd.py Cmd.py` leaves "cmd.py" still opening the file: the
// old name leaves the store all the same, since its folder no longer lists it; so do the files
// of a folder renamed in case only.
TEST_F(OtherFileSystemsTest, ACaseOnlyRenameOnAVolumeThatFoldsCaseReplacesTheOldName) {
  const tests::support::FileSystemDouble volume(mounts_.path(), {.fold_case = true});
  REQUIRE_MOUNTED(volume);
  const fs::path project = volume.path() / "project";
  write(project / "cmd.py", "def run():\n    return 'cmd'\n");
  write(project / "pkg/tool.py", "def tool():\n    return 'tool'\n");
  write(project / "other.py", "def other():\n    return 'other'\n");
  EmbeddingService service;
  ASSERT_EQ(nurvex(project, {"index", "--agent", "A"}, service.url()).exit_code, 0);
  fs::rename(project / "cmd.py", project / "Cmd.py");
  fs::rename(project / "pkg", project / "Pkg");
  ASSERT_TRUE(fs::exists(project / "cmd.py"));  // the old name still opens the file

  const ProgramResult run = nurvex(project, {"index", "--agent", "A"}, service.url());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out,
              MatchesRegex("indexed 2 files \\([0-9]+ chunks\\), 1 unchanged, 2 removed, .*"));
  const StoreContent stored = content_of(project / ".nurvex_coding", "A");
  EXPECT_EQ(stored.chunks.count("Cmd.py"), 1u);
  EXPECT_EQ(stored.chunks.count("cmd.py"), 0u);
  expect_same_store(stored, fresh_index(project, "A", service.url()));
}

}  // namespace
}  // namespace nurvex::host
