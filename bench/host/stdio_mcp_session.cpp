/*
 * Starts a server with its stdin and stdout on pipes and its stderr in a file, then speaks
 * newline-delimited JSON-RPC with it. Requests take rising ids from next_id_, and answers are read
 * from buffered_ under a deadline of answer_limit_ per answer. initialize sends the handshake and
 * its notification. call_tool parses the answer, while call_tool_unparsed streams it and keeps
 * only its size and ends. finish closes the server's input, reaps it and returns its peak memory;
 * the destructor kills a child still running.
 */
#include "stdio_mcp_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/python.hpp"

namespace nurvex::bench {

using common::Json;

StdioMcpSession::StdioMcpSession(const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& working_dir,
                                 const std::filesystem::path& error_file,
                                 std::chrono::seconds answer_limit)
    : answer_limit_(answer_limit) {
  // A server that dies must fail a write, not end the benchmark.
  signal(SIGPIPE, SIG_IGN);
  // input carries requests to the child's stdin, output its stdout back; O_CLOEXEC keeps the
  // parent's ends out of the exec'd program, and dup2 gives fds 0 and 1 without that flag.
  int input[2];
  int output[2];
  if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    throw std::runtime_error("pipe failed");
  }
  // Everything the child needs is built before the fork: after it only system calls run.
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers point into argv_text, which must stay alive until execv.
  for (auto& item : argv_text) argv.push_back(item.data());
  argv.push_back(nullptr);
  const std::string dir = working_dir.string();
  const std::string err = error_file.string();

  started_ = std::chrono::steady_clock::now();
  child_ = fork();
  if (child_ == 0) {
    // In the child, any failed redirection or chdir, or an execv that returns, ends it with status
    // 127 through _exit.
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err_fd < 0 || dup2(input[0], 0) < 0 || dup2(output[1], 1) < 0 || dup2(err_fd, 2) < 0 ||
        chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent closes the child's ends, so a dead server gives end of file on read and EPIPE on
  // write.
  close(input[0]);
  close(output[1]);
  to_server_ = input[1];
  from_server_ = output[0];
  if (child_ < 0) {
    close(to_server_);
    close(from_server_);
    throw std::runtime_error("fork failed");
  }
}

StdioMcpSession::~StdioMcpSession() {
  if (to_server_ >= 0) close(to_server_);
  if (from_server_ >= 0) close(from_server_);
  // finish sets child_ to -1 after reaping, so a child is only killed here if still tracked;
  // waitpid is retried on EINTR to reap it.
  if (child_ > 0) {
    kill(child_, SIGKILL);
    int status = 0;
    while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void StdioMcpSession::send(const Json& message) {
  const std::string line = common::dump_json(message, common::JsonStyle::OneLine) + "\n";
  std::size_t written = 0;
  while (written < line.size()) {
    // Partial writes are resumed; a write of zero or an error other than EINTR throws.
    const ssize_t n = write(to_server_, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the server no longer reads its input");
    written += static_cast<std::size_t>(n);
  }
}

Json StdioMcpSession::next_message() { return common::parse_json(next_line()); }

std::string StdioMcpSession::next_line() {
  // The deadline covers the whole line, not each read.
  const auto deadline = std::chrono::steady_clock::now() + answer_limit_;
  for (;;) {
    // Only what came since the last look is searched: a line of hundreds of megabytes arrives
    // in thousands of reads.
    const auto end = buffered_.find('\n', scanned_);
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      scanned_ = 0;
      return line;
    }
    scanned_ = buffered_.size();
    char chunk[65536];
    buffered_.append(chunk, read_some(deadline, chunk, sizeof chunk));
  }
}

std::size_t StdioMcpSession::read_some(std::chrono::steady_clock::time_point deadline, char* into,
                                       std::size_t size) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // left is rounded down to milliseconds, so under 1 ms left counts as expired.
  if (left.count() <= 0) throw std::runtime_error("no answer from the server in time");
  pollfd ready{from_server_, POLLIN, 0};
  // A poll timeout or interruption returns 0; the caller loops and the next call throws once the
  // deadline has passed.
  if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) return 0;  // the deadline ends it
  const ssize_t n = read(from_server_, into, size);
  if (n < 0 && errno == EINTR) return 0;
  // A read of 0 is end of file.
  if (n <= 0) throw std::runtime_error("the server closed its output");
  return static_cast<std::size_t>(n);
}

Json StdioMcpSession::request(const std::string& method, const Json& params) {
  const long long id = next_id_++;
  send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
  for (;;) {
    // Lines whose id differs, such as notifications, are skipped.
    Json message = next_message();
    if (message.is_object() && message.contains("id") && message["id"] == id) return message;
  }
}

std::size_t StdioMcpSession::call_tool_unparsed(const std::string& name, const Json& arguments) {
  const long long id = next_id_++;
  send(Json{{"jsonrpc", "2.0"},
            {"id", id},
            {"method", "tools/call"},
            {"params", {{"name", name}, {"arguments", arguments}}}});
  // The server sends nothing else while it answers a tool call. The line is read as it comes
  // and let go: only its length, its start and its end are kept.
  constexpr std::size_t KEPT = 200;
  std::string head;
  std::string tail;
  std::size_t length = 0;
  // Example: parts of 150 and 100 bytes give a head of the first 200 and a tail of 250 trimmed to
  // the last 200.
  const auto take = [&](std::string_view part) {
    length += part.size();
    if (head.size() < KEPT) head.append(part.substr(0, KEPT - head.size()));
    tail.append(part.substr(part.size() > KEPT ? part.size() - KEPT : 0));
    if (tail.size() > KEPT) tail.erase(0, tail.size() - KEPT);
  };
  const auto deadline = std::chrono::steady_clock::now() + answer_limit_;
  std::vector<char> chunk(1 << 20);
  for (;;) {
    // buffered_ holds only the newest chunk, since each earlier one was taken whole, so the search
    // starts at 0; bytes after the newline stay for the next answer.
    const auto end = buffered_.find('\n');
    if (end != std::string::npos) {
      take(std::string_view(buffered_).substr(0, end));
      buffered_.erase(0, end + 1);
      break;
    }
    take(buffered_);
    buffered_.assign(chunk.data(), read_some(deadline, chunk.data(), chunk.size()));
  }
  // Only the first 200 bytes are searched for "result" and only the last 200 for "isError":false.
  if (head.find("\"result\"") == std::string::npos ||
      tail.find("\"isError\":false") == std::string::npos) {
    throw std::runtime_error(name + " failed: " + head);
  }
  return length;
}

void StdioMcpSession::notify(const std::string& method) {
  send(Json{{"jsonrpc", "2.0"}, {"method", method}});
}

Json StdioMcpSession::initialize() {
  const Json answer =
      request("initialize", {{"protocolVersion", "2025-06-18"},
                             {"capabilities", Json::object()},
                             {"clientInfo", {{"name", "nurvex-bench"}, {"version", "1"}}}});
  if (!answer.contains("result")) {
    throw std::runtime_error("initialize failed: " + common::dump_json(answer));
  }
  // The notification goes only after an answer with a result.
  notify("notifications/initialized");
  return answer.at("result");
}

Json StdioMcpSession::call_tool(const std::string& name, const Json& arguments) {
  const Json answer = request("tools/call", {{"name", name}, {"arguments", arguments}});
  const Json& result = common::get_object(answer, "result");
  if (!answer.contains("result") || common::get_bool(result, "isError")) {
    throw std::runtime_error(name +
                             " failed: " + common::dump_json(answer, common::JsonStyle::OneLine));
  }
  return common::get_object(result, "structuredContent");
}

long StdioMcpSession::finish() {
  close(to_server_);
  to_server_ = -1;
  const auto deadline = std::chrono::steady_clock::now() + answer_limit_;
  int status = 0;
  rusage usage{};
  for (;;) {
    // wait4 with WNOHANG is polled every 5 ms; the usage it fills is the reaped child's.
    const pid_t ended = wait4(child_, &status, WNOHANG, &usage);
    if (ended == child_) break;
    if (ended < 0 && errno != EINTR) throw std::runtime_error("wait4 failed");
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child_, SIGKILL);
      while (wait4(child_, &status, 0, &usage) < 0 && errno == EINTR) {
      }
      child_ = -1;
      throw std::runtime_error("the server did not end after its input closed");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  child_ = -1;
  // ru_maxrss is the child's peak resident memory, in kilobytes on Linux.
  return usage.ru_maxrss;
}

}  // namespace nurvex::bench
