// Lines written to a pipe or a socket that nobody reads for a while: the writer never waits,
// drops what does not fit, finishes a line it began and then says how many it dropped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/stderr_lines.hpp"

namespace nurvex::common {
namespace {

struct Channel {
  const char* name;
  bool socket;
};

class Ends {
 public:
  explicit Ends(bool socket) {
    int fds[2];
    const int made = socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) : ::pipe(fds);
    EXPECT_EQ(made, 0);
    read_ = fds[0];
    write_ = fds[1];
    // Reading never waits: the test reads what is there.
    ::fcntl(read_, F_SETFL, ::fcntl(read_, F_GETFL) | O_NONBLOCK);
  }
  ~Ends() {
    ::close(read_);
    ::close(write_);
  }
  int write_end() const { return write_; }
  // Everything written so far, or at most `most` bytes of it.
  std::string read(std::size_t most = std::string::npos) const {
    std::string text;
    char buffer[4096];
    while (text.size() < most) {
      const auto got = ::read(read_, buffer, std::min(sizeof buffer, most - text.size()));
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

// What a reader got: the lines written, in order, and how many the notices said were dropped.
struct Received {
  std::vector<std::string> lines;
  int dropped = 0;
};

Received received(const std::string& text) {
  static const std::regex notice(
      "(\\d+) log lines? (was|were) dropped while standard error was full");
  Received got;
  std::istringstream lines(text);
  std::smatch match;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, match, notice)) {
      got.dropped += std::stoi(match[1]);
    } else {
      got.lines.push_back(line);
    }
  }
  return got;
}

class LinesWithoutWaitingTest : public ::testing::TestWithParam<Channel> {};

TEST_P(LinesWithoutWaitingTest, DropsWhatDoesNotFitAndSaysHowManyOnceItCan) {
  Ends ends(GetParam().socket);
  LinesWithoutWaiting lines(ends.write_end());
  // Far more than any pipe or socket buffer holds: a writer that waited would never return.
  const std::string line(1000, 'x');
  for (int i = 0; i < 5000; ++i) lines.write_line(line);
  std::string taken = ends.read();
  lines.write_line("after");
  const std::string last = ends.read();
  EXPECT_TRUE(last.ends_with(" dropped while standard error was full\nafter\n")) << last;

  // Each line came whole or was counted.
  const Received got = received(taken + last);
  ASSERT_FALSE(got.lines.empty());
  EXPECT_EQ(got.lines.back(), "after");
  for (std::size_t i = 0; i + 1 < got.lines.size(); ++i) ASSERT_EQ(got.lines[i], line) << i;
  EXPECT_GT(got.dropped, 0);
  EXPECT_EQ(got.lines.size() + got.dropped, 5001u);

  lines.write_line("next");
  EXPECT_EQ(ends.read(), "next\n");
}

TEST_P(LinesWithoutWaitingTest, FinishesALineItBeganBeforeAnyOther) {
  Ends ends(GetParam().socket);
  LinesWithoutWaiting lines(ends.write_end());
  // A line longer than the buffer goes out in parts, while the reader reads now and then.
  const std::string long_line(1 << 20, 'y');
  lines.write_line(long_line);
  std::string taken;
  std::size_t later = 0;
  while (taken.size() <= long_line.size() + 200) {
    lines.write_line("later");
    ++later;
    taken += ends.read(64 * 1024);
  }
  lines.write_line("last");
  ++later;
  taken += ends.read();

  // The long line comes whole, and every later line either follows it or is counted as dropped.
  ASSERT_EQ(taken.substr(0, long_line.size() + 1), long_line + "\n");
  const Received got = received(taken.substr(long_line.size() + 1));
  ASSERT_FALSE(got.lines.empty());
  EXPECT_EQ(got.lines.back(), "last");
  for (std::size_t i = 0; i + 1 < got.lines.size(); ++i) EXPECT_EQ(got.lines[i], "later");
  EXPECT_GT(got.dropped, 0);
  EXPECT_EQ(got.lines.size() + got.dropped, later);
}

INSTANTIATE_TEST_SUITE_P(PipeAndSocket, LinesWithoutWaitingTest,
                         ::testing::Values(Channel{"pipe", false}, Channel{"socket", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LinesWithoutWaiting, LeavesTheSharedDescriptorAsItWas) {
  Ends ends(false);
  const int flags = ::fcntl(ends.write_end(), F_GETFL);
  LinesWithoutWaiting lines(ends.write_end());
  lines.write_line("one");
  // Standard output may share it (2>&1): it must still wait when the pipe is full.
  EXPECT_EQ(::fcntl(ends.write_end(), F_GETFL), flags);
  EXPECT_EQ(ends.read(), "one\n");
}

}  // namespace
}  // namespace nurvex::common
