#include "common/stderr_lines.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace nurvex::common {

namespace {

std::atomic<LinesWithoutWaiting*> never_waiting_stderr{nullptr};

std::string dropped_notice(std::size_t dropped) {
  return std::to_string(dropped) + (dropped == 1 ? " log line was" : " log lines were") +
         " dropped while standard error was full\n";
}

}  // namespace

void write_stderr_line(std::string_view line) {
  if (auto* lines = never_waiting_stderr.load()) {
    lines->write_line(line);
    return;
  }
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void never_wait_for_stderr() {
  static std::once_flag once;
  // Kept to the end of the process: lines may still be logged while it exits.
  std::call_once(once, [] { never_waiting_stderr.store(new LinesWithoutWaiting(STDERR_FILENO)); });
}

LinesWithoutWaiting::LinesWithoutWaiting(int fd) : fd_(fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return;
  if (S_ISSOCK(status.st_mode)) {
    kind_ = Kind::Socket;  // each send says it must not wait
  } else if (S_ISFIFO(status.st_mode)) {
    // O_NONBLOCK on the descriptor itself would change it for every process that shares it (and
    // for standard output after 2>&1); opening the pipe again gives a description of our own.
    own_fd_ =
        ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (own_fd_ >= 0) kind_ = Kind::Pipe;
  }
}

LinesWithoutWaiting::~LinesWithoutWaiting() {
  if (own_fd_ >= 0) ::close(own_fd_);
}

void LinesWithoutWaiting::write_line(std::string_view line) {
  MutexLock lock(mutex_);
  if (!finish_unfinished_locked()) {
    ++dropped_;
    return;
  }
  if (dropped_ > 0) {
    if (!start_locked(dropped_notice(dropped_))) {
      ++dropped_;
      return;
    }
    dropped_ = 0;
    if (!unfinished_.empty()) {  // the notice went out in part: this line cannot follow at once
      dropped_ = 1;
      return;
    }
  }
  std::string text(line);
  text += '\n';
  if (!start_locked(std::move(text))) ++dropped_;
}

bool LinesWithoutWaiting::start_locked(std::string text) {
  const std::size_t written = write_some_locked(text);
  if (written == 0) return false;
  unfinished_ = text.substr(written);
  return true;
}

bool LinesWithoutWaiting::finish_unfinished_locked() {
  if (!unfinished_.empty()) unfinished_.erase(0, write_some_locked(unfinished_));
  return unfinished_.empty();
}

std::size_t LinesWithoutWaiting::write_some_locked(std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const char* data = text.data() + written;
    const std::size_t size = text.size() - written;
    ssize_t result = 0;
    if (kind_ == Kind::Socket) {
      result = ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
      result = ::write(kind_ == Kind::Pipe ? own_fd_ : fd_, data, size);
    }
    if (result > 0) {
      written += static_cast<std::size_t>(result);
      if (kind_ != Kind::Blocking) return written;  // what it took at once
      continue;
    }
    if (result < 0 && errno == EINTR) continue;
    if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return written;
    return text.size();
  }
  return written;
}

}  // namespace nurvex::common
