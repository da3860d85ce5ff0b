#pragma once
// A scripted embedding service on 127.0.0.1 for tests and benchmarks: it records every request
// and answers from a script of replies (status, body, delay), then from a fallback responder.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace httplib {
class Server;
}

namespace nurvex::embedding::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  int client_port = 0;  // the client's end of the connection the request came on

  bool has_header(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
  std::string header(const std::string& lower_name) const {
    const auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct Reply {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, the body goes out one byte at a time with this pause before each (a service that
  // trickles its reply); the pauses end early when the service shuts down.
  std::chrono::milliseconds byte_pause{0};
};

// Answers request number `index` (0-based, in arrival order) once the script has run out.
using Responder = std::function<Reply(const RecordedRequest& request, std::size_t index)>;

class FakeEmbeddingService {
 public:
  // With tls, the service speaks HTTPS with a freshly made self-signed certificate.
  explicit FakeEmbeddingService(bool tls = false, int threads = 32);
  ~FakeEmbeddingService();
  FakeEmbeddingService(const FakeEmbeddingService&) = delete;
  FakeEmbeddingService& operator=(const FakeEmbeddingService&) = delete;

  // Replies used in order, one per request, before the fallback responder.
  void script(std::vector<Reply> replies);
  void respond_with(Responder responder);

  int port() const { return port_; }
  // http(s)://127.0.0.1:port + path
  std::string url(const std::string& path = "/embed") const;

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Number of client connections the requests came on.
  std::size_t connection_count() const;
  // Largest number of requests that were being answered at the same time.
  int max_in_flight() const;
  // Times at which the requests arrived, in arrival order.
  std::vector<std::chrono::steady_clock::time_point> arrival_times() const;

 private:
  void handle(const RecordedRequest& request, Reply& reply);

  bool tls_;
  std::optional<tests::support::TempDir> cert_dir_;  // holds the TLS certificate and key
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::vector<Reply> script_;
  std::size_t script_pos_ = 0;
  Responder responder_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
};

// Reply helpers.
Reply json_reply(const std::string& body, int status = 200);
Reply event_reply(const std::string& body);  // text/event-stream
// A REST reply holding [1, 0, 0, ...] of the given length (already unit length).
Reply unit_vector_reply(std::size_t length);
// A REST reply holding numbers in [-1, 1) drawn from a hash of `seed` (the request body), with
// all 17 significant digits: each text gets its own vector, and stored vectors take the room
// real ones take. Not of unit length.
Reply hashed_vector_reply(std::string_view seed, std::size_t length);

}  // namespace nurvex::embedding::testing
