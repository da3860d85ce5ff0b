#pragma once
// One HTTP/1.1 request through libcurl, as the embedding client needs it: TLS with peer and
// host verification, no redirects followed, a connect timeout and an idle timeout equal to the
// configured timeout and a total deadline a few times that. Only http and https URLs; a host
// under the reserved .invalid domain is refused without any lookup.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"

namespace nurvex::embedding {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Largest reply body read by default. An embedding reply is at most a few megabytes (a vector of
// 65,536 numbers is about 1.5 MB); a broken or hostile service must not fill the memory.
constexpr std::size_t MAX_REPLY_BYTES = std::size_t{64} * 1024 * 1024;

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;
  int timeout_seconds = 60;
  std::size_t max_reply_bytes = MAX_REPLY_BYTES;
};

struct HttpResponse {
  long status = 0;
  std::string reason;  // reason phrase of the status line
  std::string body;    // raw bytes, read to the end
};

// The service answered with a status outside 200 to 299 (a redirect included).
class HttpStatusError : public Error {
 public:
  HttpStatusError(long status, std::string reason)
      : Error("HTTP error " + std::to_string(status) + ": " + reason),
        status_(status),
        reason_(std::move(reason)) {}
  long status() const { return status_; }
  const std::string& reason() const { return reason_; }

 private:
  long status_;
  std::string reason_;
};

// The endpoint could not be reached: bad URL, name resolution, refused connection, TLS
// handshake or certificate, or a time-out before the request was sent. what() is the reason.
// attempted() is false when nothing was sent anywhere (a host under the reserved .invalid
// domain), so there was no service to wait for.
class HttpUnreachableError : public Error {
 public:
  explicit HttpUnreachableError(const std::string& reason, bool attempted = true)
      : Error(reason), attempted_(attempted) {}
  bool attempted() const { return attempted_; }

 private:
  bool attempted_;
};

// Anything that went wrong after the request was sent (time-out waiting for or reading the
// reply, connection dropped, a reply larger than max_reply_bytes), or while the request was
// being prepared. what() is the reason; timed_out() tells a reply that never came in time.
class HttpTransferError : public Error {
 public:
  explicit HttpTransferError(const std::string& reason, bool timed_out = false)
      : Error(reason), timed_out_(timed_out) {}
  bool timed_out() const { return timed_out_; }

 private:
  bool timed_out_;
};

// Performs the request; throws one of the three errors above.
HttpResponse http_request(const HttpRequest& request);

// Whether the URL's host lies under the reserved .invalid domain: no request to it is ever sent.
bool names_reserved_invalid_host(const std::string& url);

}  // namespace nurvex::embedding
