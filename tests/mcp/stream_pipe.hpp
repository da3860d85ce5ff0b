#pragma once
// In-memory stand-ins for a server's stdin and stdout, for tests that talk with a running
// server: InputPipe blocks the reader until the test writes a line or closes it, OutputLines
// collects written lines and lets the test wait for the next one (no sleeps, no timing).
#include <condition_variable>
#include <deque>
#include <istream>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace nurvex::tests::mcp {

class InputPipe : public std::streambuf {
 public:
  InputPipe() : stream_(this) {}
  std::istream& stream() { return stream_; }

  void write_line(const std::string& line) {
    {
      std::lock_guard lock(mutex_);
      pending_ += line + "\n";
    }
    changed_.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

 protected:
  int_type underflow() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !pending_.empty(); });
    if (pending_.empty()) return traits_type::eof();
    current_.swap(pending_);
    pending_.clear();
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(current_[0]);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;
  std::string current_;  // what the reader is consuming; touched only by the reading thread
  bool closed_ = false;
  std::istream stream_;
};

class OutputLines : public std::streambuf {
 public:
  OutputLines() : stream_(this) {}
  std::ostream& stream() { return stream_; }

  // Waits until at least this many complete lines were written, then returns line number index.
  std::string wait_for_line(std::size_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return lines_.size() > index; });
    return lines_[index];
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    put(&c, 1);
    return ch;
  }
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    put(data, static_cast<std::size_t>(count));
    return count;
  }

 private:
  void put(const char* data, std::size_t count) {
    {
      std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i < count; ++i) {
        if (data[i] == '\n') {
          lines_.push_back(partial_);
          partial_.clear();
        } else {
          partial_ += data[i];
        }
      }
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::string partial_;
  std::ostream stream_;
};

}  // namespace nurvex::tests::mcp
