#include "embedding/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/text.hpp"

namespace nurvex::embedding {

namespace {

using Clock = std::chrono::steady_clock;

// A whole reply may take this many times the idle timeout, so a server that trickles bytes
// cannot hold a worker for ever.
constexpr long DEADLINE_FACTOR = 4;

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  std::string body;
  std::string reason;
  std::size_t max_body = MAX_REPLY_BYTES;
  bool body_too_large = false;
  // An exception of a callback, kept until libcurl has returned: it must not unwind through
  // libcurl's C frames.
  std::exception_ptr failure;
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  Clock::duration idle_limit{};
  bool idle_timed_out = false;

  void touch() { last_activity = Clock::now(); }
};

// Returning a count other than the one given makes libcurl abort the transfer.
constexpr std::size_t ABORT_TRANSFER = 0;

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (length > transfer->max_body - transfer->body.size()) {
    transfer->body_too_large = true;
    return ABORT_TRANSFER;
  }
  try {
    transfer->body.append(data, length);
  } catch (...) {
    transfer->failure = std::current_exception();
    return ABORT_TRANSFER;
  }
  transfer->touch();
  return length;
}

// The reason phrase of a status line ("HTTP/1.1 503 Service Unavailable"): the line read as
// ISO-8859-1 (so the text is always UTF-8), split at white space into version, code and the
// rest, the rest without surrounding white space.
std::string reason_phrase(std::string_view line) {
  std::u32string text;
  for (const unsigned char byte : line) text.push_back(byte);
  std::size_t pos = 0;
  const auto skip_space = [&] {
    while (pos < text.size() && common::is_py_space(text[pos])) ++pos;
  };
  const auto skip_word = [&] {
    while (pos < text.size() && !common::is_py_space(text[pos])) ++pos;
  };
  skip_space();
  skip_word();  // version
  skip_space();
  skip_word();  // status code
  return common::strip_whitespace(common::to_utf8(std::u32string_view(text).substr(pos)));
}

// Keeps the reason phrase of the last status line.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->touch();
  const std::string_view line(data, size * count);
  try {
    if (line.starts_with("HTTP/")) transfer->reason = reason_phrase(line);
  } catch (...) {
    transfer->failure = std::current_exception();
    return ABORT_TRANSFER;
  }
  return size * count;
}

// libcurl's low-speed limit does not fire on a stalled server; this does.
int on_progress(void* user, curl_off_t, curl_off_t down_now, curl_off_t, curl_off_t up_now) {
  auto* transfer = static_cast<Transfer*>(user);
  if (down_now != transfer->last_down || up_now != transfer->last_up) {
    transfer->last_down = down_now;
    transfer->last_up = up_now;
    transfer->touch();
    return 0;
  }
  if (Clock::now() - transfer->last_activity >= transfer->idle_limit) {
    transfer->idle_timed_out = true;
    return 1;
  }
  return 0;
}

bool is_unreachable(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SEND_ERROR:
      return true;
    default:
      return false;
  }
}

// Names under the reserved .invalid domain never resolve. They are refused here, without
// asking a resolver, so an endpoint there (the built-in one) sends nothing anywhere.
std::optional<std::string> reserved_invalid_host(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return std::nullopt;
  // The same leniency as the transfer itself: a URL without a scheme is taken as http.
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* host_text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host_text, 0) != CURLUE_OK) return std::nullopt;
  const std::string host(host_text);
  curl_free(host_text);
  std::string name = host;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name.ends_with('.')) name.pop_back();
  if (name == "invalid" || name.ends_with(".invalid")) return host;
  return std::nullopt;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Sets one option; a refusal (an option this libcurl lacks, a value it does not take) fails the
// request instead of sending it with a setting missing.
template <typename Value>
void set_option(CURL* curl, CURLoption option, Value value) {
  const CURLcode code = curl_easy_setopt(curl, option, value);
  if (code != CURLE_OK) {
    const curl_easyoption* known = curl_easy_option_by_id(option);
    throw HttpTransferError(std::string("could not set up the request (option ") +
                            (known != nullptr ? known->name : std::to_string(option).c_str()) +
                            "): " + curl_easy_strerror(code));
  }
}

// The options every request shares, set once on a new handle.
void set_fixed_options(CURL* curl) {
  set_option(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  set_option(curl, CURLOPT_PATH_AS_IS, 1L);  // the endpoint's path goes out as written
  set_option(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set_option(curl, CURLOPT_FOLLOWLOCATION, 0L);  // the bearer key never leaves the host
  set_option(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  set_option(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  set_option(curl, CURLOPT_NOSIGNAL, 1L);
  set_option(curl, CURLOPT_NOPROGRESS, 0L);
  set_option(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  set_option(curl, CURLOPT_WRITEFUNCTION, &on_body);
  set_option(curl, CURLOPT_HEADERFUNCTION, &on_header);
}

// One handle per thread: its connection cache lets a worker reuse its connection to the service
// instead of connecting (and shaking hands) for every text. It is not reset between requests:
// each request sets every option that can differ from the last one's.
CURL* thread_handle() {
  struct Holder {
    CURL* handle = nullptr;
    ~Holder() {
      if (handle != nullptr) curl_easy_cleanup(handle);
    }
  };
  thread_local Holder holder;
  if (holder.handle == nullptr) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) throw HttpTransferError("could not create an HTTP handle");
    try {
      set_fixed_options(curl);
    } catch (...) {
      curl_easy_cleanup(curl);
      throw;
    }
    holder.handle = curl;
  }
  return holder.handle;
}

}  // namespace

bool names_reserved_invalid_host(const std::string& url) {
  return reserved_invalid_host(url).has_value();
}

HttpResponse http_request(const HttpRequest& request) {
  ensure_curl_initialised();
  if (const auto host = reserved_invalid_host(request.url)) {
    throw HttpUnreachableError(
        "Could not resolve host: " + *host + " (the reserved .invalid domain is never looked up)",
        false);
  }
  CURL* curl = thread_handle();

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (head == nullptr) throw HttpTransferError("could not build the request headers");
    (void)headers.release();  // the same list, now one item longer
    headers.reset(head);
  };
  for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
  add_header("Expect:");  // large bodies must not wait for 100-continue

  const long timeout_ms = std::max(1L, static_cast<long>(request.timeout_seconds) * 1000L);
  Transfer transfer;
  transfer.idle_limit = std::chrono::milliseconds(timeout_ms);
  transfer.max_body = request.max_reply_bytes;
  char error_text[CURL_ERROR_SIZE] = {0};

  // libcurl refuses a URL longer than it takes (8 MB): then nothing can reach the endpoint.
  if (const CURLcode code = curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
      code != CURLE_OK) {
    throw HttpUnreachableError(std::string("could not use the URL: ") + curl_easy_strerror(code));
  }
  set_option(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  set_option(curl, CURLOPT_TIMEOUT_MS, timeout_ms * DEADLINE_FACTOR);
  set_option(curl, CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
  set_option(curl, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set_option(curl, CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  set_option(curl, CURLOPT_HTTPHEADER, headers.get());
  set_option(curl, CURLOPT_ERRORBUFFER, static_cast<char*>(error_text));
  // The method and body, all three options each time: the handle still holds the last request's.
  if (request.body) {
    set_option(curl, CURLOPT_POSTFIELDS, request.body->data());
    set_option(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set_option(curl, CURLOPT_POST, 1L);
  } else if (request.method == "POST") {
    set_option(curl, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    set_option(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    set_option(curl, CURLOPT_POST, 1L);
  } else {
    set_option(curl, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    set_option(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    set_option(curl, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode code = curl_easy_perform(curl);
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  if (transfer.body_too_large) {
    throw HttpTransferError("the reply is larger than " +
                            std::to_string(request.max_reply_bytes) + " bytes");
  }
  if (code != CURLE_OK) {
    const std::string reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    // Until the request is out, a time-out means the endpoint is unreachable; after that, the
    // reply failed.
    long request_size = 0;
    curl_off_t uploaded = 0;
    curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &request_size);
    curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    const bool request_sent =
        request_size > 0 &&
        (!request.body || uploaded >= static_cast<curl_off_t>(request.body->size()));
    const bool timed_out = transfer.idle_timed_out || code == CURLE_OPERATION_TIMEDOUT;
    if (timed_out) {
      const std::string what = transfer.idle_timed_out
                                   ? "timed out after " + std::to_string(request.timeout_seconds) +
                                         " seconds without data"
                                   : reason;
      if (request_sent) throw HttpTransferError(what, true);
      throw HttpUnreachableError(what);
    }
    // Once the whole request is out the endpoint was reached: a reply that cannot be read
    // (an HTTP/0.9 or garbled status line) is a failed reply, not an unreachable endpoint.
    if (is_unreachable(code) && (code == CURLE_SEND_ERROR || !request_sent)) {
      throw HttpUnreachableError(reason);
    }
    throw HttpTransferError(reason);
  }

  HttpResponse response;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  response.reason = std::move(transfer.reason);
  response.body = std::move(transfer.body);
  if (response.status < 200 || response.status > 299) {
    throw HttpStatusError(response.status, response.reason);
  }
  return response;
}

}  // namespace nurvex::embedding
