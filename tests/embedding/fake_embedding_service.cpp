#include "fake_embedding_service.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>

namespace nurvex::embedding::testing {

namespace {

// Writes a self-signed certificate for 127.0.0.1 and its key as PEM files.
void write_self_signed_certificate(const std::filesystem::path& cert, const std::filesystem::path& key) {
  // An EC key on the P-256 curve; the same key is put in the certificate and signs it, which is
  // what makes the certificate self-signed.
  EVP_PKEY* pkey = EVP_EC_gen("P-256");
  X509* x509 = X509_new();
  if (pkey == nullptr || x509 == nullptr) throw std::runtime_error("openssl allocation failed");
  // The version field counts from zero, so 2 makes an X.509 v3 certificate.
  X509_set_version(x509, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
  // Valid from an hour in the past to a day ahead, so a small clock difference does not make the
  // certificate not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x509), 3600L * 24);
  X509_set_pubkey(x509, pkey);
  X509_NAME* name = X509_get_subject_name(x509);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // The issuer name is the subject name, so the certificate names itself as its signer.
  X509_set_issuer_name(x509, name);
  X509_sign(x509, pkey, EVP_sha256());

  FILE* cert_file = std::fopen(cert.c_str(), "wb");
  FILE* key_file = std::fopen(key.c_str(), "wb");
  if (cert_file == nullptr || key_file == nullptr) throw std::runtime_error("cannot write PEM");
  PEM_write_X509(cert_file, x509);
  // The key is written without a cipher or passphrase, so it can be loaded without a prompt.
  PEM_write_PrivateKey(key_file, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(cert_file);
  std::fclose(key_file);
  X509_free(x509);
  EVP_PKEY_free(pkey);
}

// cpp-httplib listens with a backlog of 5: when more workers connect at once, the kernel drops
// their SYNs and they retry a second later. Widen the backlog of our own listening socket.
void widen_listen_backlog(int port) {
  // Descriptors 0 to 2 are skipped and every other one below 4096 is probed. The first IPv4 socket
  // that is bound to port and already listening gets the larger backlog; if none matches, nothing
  // changes.
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int accepting = 0;
    socklen_t flag_length = sizeof accepting;
    // getsockname fails on closed descriptors and on ones that are not sockets, so those are
    // passed over.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    if (address.sin_family != AF_INET || ntohs(address.sin_port) != port) continue;
    // SO_ACCEPTCONN tells the listening socket apart from accepted connections, which report the
    // same local port. Calling listen again on a listening socket only changes its backlog, so one
    // match is enough.
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &flag_length) != 0 || !accepting) {
      continue;
    }
    ::listen(fd, 512);
    return;
  }
}

std::string lower(std::string text) {
  // Each char goes through unsigned char because std::tolower is undefined for negative values,
  // which bytes above 0x7F would give.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

FakeEmbeddingService::FakeEmbeddingService(bool tls, int threads) : tls_(tls) {
  if (tls_) {
    // cert_dir_ is a member, so the certificate directory stays in place for the service's
    // lifetime.
    cert_dir_.emplace("fake-embedding");
    const auto cert = cert_dir_->path() / "cert.pem";
    const auto key = cert_dir_->path() / "key.pem";
    write_self_signed_certificate(cert, key);
    server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  server_->set_tcp_nodelay(true);
  // A high request cap per kept-alive connection lets a client reuse one connection for many
  // requests, which connection_count then shows.
  server_->set_keep_alive_max_count(100000);
  // A worker holds an idle client connection this long; stopping the service waits for it.
  server_->set_keep_alive_timeout(1);
  // threads is copied into the factory. Each worker of the pool serves one connection at a time,
  // which bounds how many requests can be in handle together.
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest request;
    request.method = req.method;
    request.path = req.path;
    request.body = req.body;
    request.client_port = req.remote_port;
    // Header names are lower-cased so that RecordedRequest::header does not depend on the client's
    // casing; when a name repeats, emplace keeps the first value.
    for (const auto& [name, value] : req.headers) request.headers.emplace(lower(name), value);
    Reply reply;
    handle(request, reply);
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.byte_pause.count() == 0) {
      res.set_content(reply.body, reply.content_type);
      return;
    }
    // One byte per call, each after its pause.
    auto trickle = [this, body = reply.body, pause = reply.byte_pause](
                       std::size_t offset, std::size_t, httplib::DataSink& sink) {
      // httplib calls the provider with the offset of the next unsent byte. Each call writes
      // exactly one byte, so a 40-byte body with a 250 ms pause takes 40 calls and about 10 s.
      // Waiting on stopping_cv_ lets the destructor cut a pause short, and returning false then
      // abandons the reply.
      std::unique_lock<std::mutex> lock(mutex_);
      if (stopping_cv_.wait_for(lock, pause, [this] { return stopping_; })) return false;
      lock.unlock();
      return sink.write(body.data() + offset, 1);
    };
    // The declared size is the whole body, so httplib keeps calling the provider until every byte
    // is out.
    res.set_content_provider(reply.body.size(), reply.content_type, std::move(trickle));
  };
  server_->Get(R"(.*)", handler);
  server_->Post(R"(.*)", handler);
  // bind_to_any_port chooses a free port on the loopback address and leaves the socket listening,
  // which lets widen_listen_backlog find it before the accept loop starts.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
  widen_listen_backlog(port_);
  // The constructor waits until the server reports running, so a request sent right after
  // construction finds the accept loop already started.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping_ is set under mutex_ so that no waiter can test the predicate and then miss the notify.
// Waits in handle and in trickled replies then return, stop ends the accept loop, and join waits
// for the thread.
FakeEmbeddingService::~FakeEmbeddingService() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->stop();
  thread_.join();
}

void FakeEmbeddingService::handle(const RecordedRequest& request, Reply& reply) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The index is read before the push, so it is the 0-based arrival position the responder
  // receives.
  const std::size_t index = requests_.size();
  requests_.push_back(request);
  arrivals_.push_back(std::chrono::steady_clock::now());
  // in_flight_ counts requests from arrival to the end of their delay, and max_in_flight_ keeps
  // its peak.
  max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
  // Each scripted reply is used once, and the responder answers only after the script is spent.
  if (script_pos_ < script_.size()) {
    reply = script_[script_pos_++];
  } else if (responder_) {
    // The responder is copied and called without the lock, so a slow responder blocks neither
    // other requests nor the accessors, and respond_with may replace it meanwhile.
    Responder responder = responder_;
    lock.unlock();
    reply = responder(request, index);
    lock.lock();
  } else {
    reply = Reply{404, "no scripted reply", {}, "text/plain", {}};
  }
  // The delay ends early when the service shuts down, so no test waits on a stalled reply.
  if (reply.delay.count() > 0) {
    stopping_cv_.wait_for(lock, reply.delay, [this] { return stopping_; });
  }
  // in_flight_ drops before the reply is sent, so the pauses of a trickled body are not counted.
  --in_flight_;
}

void FakeEmbeddingService::script(std::vector<Reply> replies) {
  std::lock_guard<std::mutex> guard(mutex_);
  // A new script replaces what is left of the old one and starts again from its first reply;
  // recorded requests stay.
  script_ = std::move(replies);
  script_pos_ = 0;
}

void FakeEmbeddingService::respond_with(Responder responder) {
  std::lock_guard<std::mutex> guard(mutex_);
  responder_ = std::move(responder);
}

std::string FakeEmbeddingService::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RecordedRequest> FakeEmbeddingService::requests() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_;
}

std::size_t FakeEmbeddingService::request_count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_.size();
}

std::size_t FakeEmbeddingService::connection_count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  // Two requests on one kept-alive connection share a client port, so three requests over two
  // connections give 2. A port that a later connection reuses counts only once.
  std::set<int> ports;
  for (const auto& request : requests_) ports.insert(request.client_port);
  return ports.size();
}

int FakeEmbeddingService::max_in_flight() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return max_in_flight_;
}

std::vector<std::chrono::steady_clock::time_point> FakeEmbeddingService::arrival_times() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return arrivals_;
}

Reply json_reply(const std::string& body, int status) {
  Reply reply;
  reply.status = status;
  reply.body = body;
  return reply;
}

Reply event_reply(const std::string& body) {
  Reply reply;
  reply.body = body;
  reply.content_type = "text/event-stream";
  return reply;
}

Reply unit_vector_reply(std::size_t length) {
  // The first element is written before the loop, so length 3 gives "[1, 0, 0]" and length 0 still
  // gives "[1]".
  std::string body = "[1";
  for (std::size_t i = 1; i < length; ++i) body += ", 0";
  body += "]";
  return json_reply(body);
}

Reply hashed_vector_reply(std::string_view seed, std::size_t length) {
  // FNV-1a of the seed starts an xorshift64* sequence: fast, and a different vector per text.
  std::uint64_t state = 14695981039346656037ULL;
  for (const unsigned char byte : seed) state = (state ^ byte) * 1099511628211ULL;
  // xorshift maps a zero state to zero for ever, which would put -1 in every place, so 1 takes its
  // place.
  if (state == 0) state = 1;
  std::string body = "[";
  char number[32];
  for (std::size_t i = 0; i < length; ++i) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    // Keeping the top 53 bits of the product and scaling by 2^-53 gives a double in [0, 1), and 2
    // * unit - 1 moves it to [-1, 1).
    const double unit = static_cast<double>((state * 2685821657736338717ULL) >> 11) * 0x1.0p-53;
    const auto written =
        std::to_chars(number, std::end(number), 2 * unit - 1, std::chars_format::general, 17);
    if (i > 0) body += ", ";
    body.append(number, written.ptr);
  }
  body += "]";
  return json_reply(body);
}

}  // namespace nurvex::embedding::testing
