// The nurvex program in the environments that machines, containers and CI runners give it, run as
// a process: standard descriptors closed at its start, the store's write lock held by another
// process, a limit on the user's processes (and so threads), a limit on the address space.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/file_lock.hpp"
#include "common/json.hpp"
#include "common/python.hpp"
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
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::serve_input;
using ::testing::StartsWith;
using testing::tool_answers;
using testing::ToolAnswer;
using testing::ToolCall;
using tests::support::lines_of;
using tests::support::ProgramResult;
using tests::support::ProgramRun;
using tests::support::read_whole_file;
using tests::support::run_program;
using tests::support::UserIds;

using tests::support::write;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class ProcessEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.respond_with([](const embedding::testing::RecordedRequest& request, std::size_t) {
      return embedding::testing::hashed_vector_reply(request.body, 64);
    });
    project_ = dir_.path() / "project";
    write(project_ / "config.py",
          "def load_config(path):\n    \"\"\"Read the configuration file.\"\"\"\n"
          "    return open(path).read()\n");
    write(project_ / "server.py", "def start_server(port):\n    return port\n");
    write(project_ / "notes.txt", "Deployment notes for the team.\n");
  }

  ProgramRun run_of(std::vector<std::string> args, const std::string& input = "") const {
    ProgramRun run;
    run.working_dir = project_;
    run.args = std::move(args);
    run.input = input;
    run.env["REMOTE_EMBEDDING_URL"] = service_.url();
    run.env["HOME"] = (dir_.path() / "home").string();
    return run;
  }

  ProgramResult nurvex(std::vector<std::string> args, const std::string& input = "") const {
    return run_program(NURVEX_PROGRAM, run_of(std::move(args), input));
  }

  tests::support::TempDir dir_{"nurvex-environment"};
  fs::path project_;
  FakeEmbeddingService service_;
};

// The calls of a serve session that use both halves of the server and make it log.
std::vector<ToolCall> everyday_calls() {
  return {
      {"index_file", Json{{"file_path", "config.py"}}},
      {"search_codebase", Json{{"query", "read the configuration file"}}},
      {"cache_stats", Json::object()},
      {"add_memory",
       Json{{"memories",
             Json::array({{{"lossless_restatement", "The team deploys on Fridays."}}})}}},
      {"retrieve", Json{{"query", "when does the team deploy"}}},
  };
}

// A program started with a standard descriptor closed opens /dev/null on it first: the store
// files and the lock file it opens later never receive its log lines or its output. Here a
// damaged vectors file makes the program log while it holds the store's lock file open.
TEST_F(ProcessEnvironmentTest, ClosedStandardDescriptorsNeverReceiveWhatTheProgramOpens) {
  struct Case {
    std::vector<std::string> args;
    std::vector<int> closed;
  };
  const std::vector<Case> cases = {
      {{"serve"}, {2}},
      {{"search", "configuration file"}, {2}},
      {{"search", "configuration file"}, {1, 2}},
      {{"index"}, {1}},
      {{"index"}, {0, 1, 2}},
  };
  // What the program writes to its standard output and error, and nothing else does.
  const std::vector<std::string> messages = {"[Embedding]", "[CodingVectorStore]", "indexed ",
                                             "nurvex:", "load_config  "};
  for (const Case& c : cases) {
    const std::string what = c.args[0] + " with " + std::to_string(c.closed.size()) +
                             " closed from " + std::to_string(c.closed.front());
    fs::remove_all(project_ / ".nurvex_coding");
    fs::remove_all(project_ / ".nurvex_data");
    ASSERT_EQ(nurvex({"index"}).exit_code, 0);
    const fs::path vectors = project_ / ".nurvex_coding" / "agents" / "project" / "vectors.json";
    ASSERT_TRUE(fs::exists(vectors));
    write(vectors, "{\"cut short\": [1,");
    fs::remove(vectors.parent_path() / ".vectors.json.mirror");

    ProgramRun run = run_of(c.args, c.args[0] == "serve" ? serve_input(everyday_calls()) : "");
    run.closed = c.closed;
    const ProgramResult result = run_program(NURVEX_PROGRAM, run);
    EXPECT_EQ(result.exit_code, 0) << what;
    if (c.args[0] == "serve") {
      const std::vector<ToolAnswer> answers = tool_answers(result.out);
      EXPECT_EQ(answers.size(), everyday_calls().size()) << what;
      for (const ToolAnswer& answer : answers) EXPECT_FALSE(answer.is_error) << answer.text;
    }
    for (const auto& entry : fs::recursive_directory_iterator(project_)) {
      if (!entry.is_regular_file()) continue;
      const std::string text = read_whole_file(entry.path());
      for (const std::string& message : messages) {
        EXPECT_THAT(text, Not(HasSubstr(message))) << what << ": " << entry.path();
      }
      if (entry.path().filename() == ".write.lock") {
        EXPECT_EQ(text, "") << what;
      }
    }
    // The store is whole: another run reads it.
    const ProgramResult stats = nurvex({"stats"});
    EXPECT_EQ(stats.exit_code, 0) << what << ": " << stats.err;
    EXPECT_NO_THROW(common::parse_json(stats.out)) << what;
  }
}

// A second `nurvex index` while another process holds the store's write lock says once that it
// waits for it, naming the store's folder, and waits; it then does its work.
TEST_F(ProcessEnvironmentTest, AnIndexRunSaysOnceThatItWaitsForTheLockAnotherProcessHolds) {
  ASSERT_EQ(nurvex({"index"}).exit_code, 0);
  write(project_ / "jobs.py", "def run_jobs(queue):\n    return [job() for job in queue]\n");
  const fs::path root = fs::canonical(project_ / ".nurvex_coding");
  std::optional<common::FileLock> held(root / ".write.lock");

  const tests::support::StartedProgram started =
      tests::support::start_program(NURVEX_PROGRAM, run_of({"index"}));
  const std::string waiting = "Waiting for the lock on " + root.string();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (started.err_so_far().find(waiting) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_THAT(started.err_so_far(), HasSubstr(waiting));
  int status = 0;
  EXPECT_EQ(::waitpid(started.pid, &status, WNOHANG), 0) << "the run did not wait";

  held.reset();
  const ProgramResult result = tests::support::finish_program(started);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(count_of(result.err, "Waiting for the lock"), 1u) << result.err;
  EXPECT_THAT(result.out, HasSubstr("indexed 1 files"));
}

// The user the thread limits apply to: a uid of its own, so that no other test's processes count
// against the limit (the kernel counts a user's processes and threads together).
constexpr UserIds THREAD_LIMITED_USER{64990, 64990};

// Under a process limit (a container's, `ulimit -u`) a thread that cannot start is no failure:
// the work is done on the threads there are, down to the calling one. Run by an ordinary user,
// since root is not held to the limit.
TEST_F(ProcessEnvironmentTest, CommandsAndTheServerWorkOnTheThreadsAProcessLimitLeaves) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the commands as a user of its own";
  for (const rlim_t processes : {1, 2, 3, 8}) {
    const std::string what = "at most " + std::to_string(processes) + " processes";
    fs::remove_all(project_ / ".nurvex_coding");
    fs::remove_all(project_ / ".nurvex_data");
    fs::create_directories(dir_.path() / "home");
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      ASSERT_EQ(::lchown(entry.path().c_str(), THREAD_LIMITED_USER.uid, THREAD_LIMITED_USER.gid),
                0);
    }
    ASSERT_EQ(::chown(dir_.path().c_str(), THREAD_LIMITED_USER.uid, THREAD_LIMITED_USER.gid), 0);
    const auto limited = [&](std::vector<std::string> args, const std::string& input = "") {
      ProgramRun run = run_of(std::move(args), input);
      run.user = THREAD_LIMITED_USER;
      run.limits = {{RLIMIT_NPROC, processes}};
      return run_program(NURVEX_PROGRAM, run);
    };

    const ProgramResult index = limited({"index"});
    EXPECT_EQ(index.exit_code, 0) << what << ": " << index.err;
    EXPECT_THAT(index.out, HasSubstr("indexed 3 files")) << what;
    EXPECT_THAT(index.err, Not(HasSubstr("terminate"))) << what;

    const ProgramResult search = limited({"search", "read the configuration file"});
    EXPECT_EQ(search.exit_code, 0) << what << ": " << search.err;
    EXPECT_THAT(search.out, HasSubstr("config.py:1-3  load_config")) << what;

    const ProgramResult served = limited({"serve"}, serve_input(everyday_calls()));
    EXPECT_EQ(served.exit_code, 0) << what << ": " << served.err;
    const std::vector<ToolAnswer> answers = tool_answers(served.out);
    EXPECT_EQ(answers.size(), everyday_calls().size()) << what;
    for (const ToolAnswer& answer : answers) EXPECT_FALSE(answer.is_error) << what << answer.text;
  }
}

// A project whose store needs a few hundred MB to read: 120 modules of 40 functions.
void write_large_project(const fs::path& project) {
  for (int module = 0; module < 120; ++module) {
    std::string text;
    for (int function = 0; function < 40; ++function) {
      const std::string n = std::to_string(module) + "_" + std::to_string(function);
      text += "def handler_" + n + "(request, payload, retries=3):\n" +
              "    \"\"\"Handle request " + n +
              ": validate the payload, retry on failure.\"\"\"\n" +
              "    total = 0\n    for attempt in range(retries):\n" +
              "        total += len(payload) * attempt + " + std::to_string(function) + "\n" +
              "        if total > " + std::to_string(module * 100 + function) + ":\n" +
              "            return {\"status\": \"ok\", \"value\": total}\n" +
              "    return {\"status\": \"retry\", \"attempts\": retries}\n\n";
    }
    write(project / ("module_" + std::to_string(module) + ".py"), text);
  }
}

// What a failure for want of memory may say: the allocation that failed, or the mapping.
bool says_out_of_memory(const std::string& text) {
  return text.find("out of memory") != std::string::npos ||
         text.find("Cannot allocate memory") != std::string::npos;
}

// Under an address-space limit (`ulimit -v`) a command that runs out of memory fails with a
// message (exit 1), and the server answers the call with an error and goes on to the next one.
// Nothing is read as damaged for want of memory: the store stays as it was.
TEST_F(ProcessEnvironmentTest, MemoryRunningOutFailsTheCommandOrTheCallWithAMessage) {
  write_large_project(project_);
  ASSERT_EQ(nurvex({"index"}).exit_code, 0);
  // An edit leaves the changes in journals beside the large files, which every read replays.
  write(project_ / "module_7.py", "def replaced():\n    return 7\n");
  ASSERT_EQ(nurvex({"index"}).exit_code, 0);
  const ProgramResult stats_before = nurvex({"stats"});
  ASSERT_EQ(stats_before.exit_code, 0);

  const auto limited = [&](std::size_t megabytes, std::vector<std::string> args,
                           const std::string& input = "") {
    ProgramRun run = run_of(std::move(args), input);
    run.limits = {{RLIMIT_AS, static_cast<rlim_t>(megabytes) << 20}};
    return run_program(NURVEX_PROGRAM, run);
  };
  std::size_t failed = 0;
  std::size_t done = 0;
  for (std::size_t megabytes = 100; megabytes <= 600; megabytes += 20) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"stats"},
          std::vector<std::string>{"search", "validate the payload"}}) {
      const std::string what = args[0] + " in " + std::to_string(megabytes) + " MB";
      const ProgramResult result = limited(megabytes, args);
      EXPECT_EQ(result.signal, 0) << what << ": " << result.err;
      EXPECT_THAT(result.err, AllOf(Not(HasSubstr("terminate")), Not(HasSubstr("cannot be read")),
                                    Not(HasSubstr("Failed to load vectors"))))
          << what;
      if (result.exit_code == 0) {
        ++done;
        continue;
      }
      ++failed;
      EXPECT_EQ(result.exit_code, 1) << what;
      const std::vector<std::string> lines = lines_of(result.err);
      ASSERT_FALSE(lines.empty()) << what;
      EXPECT_THAT(lines.back(), StartsWith("nurvex: " + args[0] + ": ")) << what;
      EXPECT_TRUE(says_out_of_memory(lines.back())) << what << ": " << lines.back();
    }
  }
  // The limits reach from too little to enough.
  EXPECT_GT(failed, 0u);
  EXPECT_GT(done, 0u);

  // A server that runs out answers each call and keeps serving.
  const std::vector<ToolCall> calls = {
      {"search_codebase", Json{{"query", "validate the payload"}}},
      {"cache_stats", Json::object()},
      {"cache_stats", Json::object()},
      {"should_remember", Json{{"message", "Remember that the team deploys on Fridays."}}},
  };
  std::size_t failed_calls = 0;
  for (std::size_t megabytes = 200; megabytes <= 400; megabytes += 50) {
    const std::string what = "serve in " + std::to_string(megabytes) + " MB";
    const ProgramResult served = limited(megabytes, {"serve"}, serve_input(calls));
    EXPECT_EQ(served.exit_code, 0) << what << ": " << served.err;
    const std::vector<ToolAnswer> answers = tool_answers(served.out);
    ASSERT_EQ(answers.size(), calls.size()) << what << ": " << served.err;
    for (const ToolAnswer& answer : answers) {
      if (!answer.is_error) continue;
      ++failed_calls;
      EXPECT_TRUE(says_out_of_memory(answer.text)) << what << ": " << answer.text;
    }
    EXPECT_FALSE(answers.back().is_error) << what << ": the server goes on";
  }
  EXPECT_GT(failed_calls, 0u);

  // Nothing was set aside or lost.
  for (const auto& entry : fs::recursive_directory_iterator(project_ / ".nurvex_coding")) {
    EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".corrupt-")));
  }
  const ProgramResult stats_after = nurvex({"stats"});
  EXPECT_EQ(stats_after.exit_code, 0) << stats_after.err;
  EXPECT_EQ(common::get_array(common::parse_json(stats_after.out), "per_file").size(),
            common::get_array(common::parse_json(stats_before.out), "per_file").size());
}

}  // namespace
}  // namespace nurvex::host
