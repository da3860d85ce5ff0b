// Replies that only a raw socket can give: status lines with odd reason phrases, and replies
// that are not HTTP at all.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "test_support.hpp"

namespace nurvex::embedding {
namespace {

using testing::CleanEnvironment;
using testing::embedding_lines;

// Answers one connection on 127.0.0.1 with the given bytes, after reading the whole request.
class RawReplyServer {
 public:
  explicit RawReplyServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawReplyServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  RawReplyServer(const RawReplyServer&) = delete;
  RawReplyServer& operator=(const RawReplyServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/embed"; }

 private:
  void serve() {
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    const timeval limit{5, 0};  // never wait for ever on a request that does not come
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string request;
    char buffer[4096];
    std::size_t wanted = std::string::npos;  // bytes of head and body, once the head is in
    while (wanted == std::string::npos || request.size() < wanted) {
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
      const auto head_end = request.find("\r\n\r\n");
      if (wanted == std::string::npos && head_end != std::string::npos) {
        wanted = head_end + 4 + content_length(request.substr(0, head_end));
      }
    }
    // The whole request has been read, so closing ends the reply cleanly.
    ::send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    ::close(connection);
  }

  static std::size_t content_length(std::string head) {
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto at = head.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
  }

  std::string reply_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(StatusLineTest, FailureLinesReadTheReplyAsHttpDoes) {
  struct Case {
    const char* name;
    std::string reply;
    std::string line;
    bool exact;  // otherwise line is a prefix followed by some error text
  };
  const Case cases[] = {
      {"blanks around the reason", "HTTP/1.1 503  Service Unavailable  \r\nContent-Length: 0\r\n\r\n",
       "[Embedding] API HTTP error 503: Service Unavailable", true},
      {"no reason", "HTTP/1.1 500\r\nContent-Length: 0\r\n\r\n", "[Embedding] API HTTP error 500: ", true},
      {"a Latin-1 reason becomes UTF-8", "HTTP/1.1 500 Fehl\xe4r\r\nContent-Length: 0\r\n\r\n",
       "[Embedding] API HTTP error 500: Fehl\xc3\xa4r", true},
      // The endpoint was reached: a reply that is not HTTP is a failed request.
      {"not HTTP", "hello there\r\n\r\n", "[Embedding] API request failed: ", false},
  };
  for (const auto& c : cases) {
    CleanEnvironment env;
    RawReplyServer server(c.reply);
    RemoteEmbeddingClient client(
        {.api_url = server.url(), .dimension = 2, .timeout = 5, .cache_embeddings = false});
    common::LogCapture capture;
    const auto result = client.embed_checked("x");
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.vector->tolist(), std::vector<double>(2, 0.0)) << c.name;
    const auto lines = embedding_lines(capture);
    ASSERT_EQ(lines.size(), 1u) << c.name;
    if (c.exact) {
      EXPECT_EQ(lines[0], c.line) << c.name;
    } else {
      EXPECT_TRUE(lines[0].starts_with(c.line)) << c.name << ": " << lines[0];
      EXPECT_GT(lines[0].size(), c.line.size()) << c.name;
    }
  }
}

}  // namespace
}  // namespace nurvex::embedding
