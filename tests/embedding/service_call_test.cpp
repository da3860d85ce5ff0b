/*
 * End-to-end tests of RemoteEmbeddingClient against FakeEmbeddingService on loopback. Each test
 * scripts the service's replies, calls embed, embed_checked or probe_dimension, then checks the
 * recorded requests and the lines the client logged. They cover the REST body and bearer header,
 * and the Gradio two-step call: a POST that returns an event id, then GET polling of an event
 * stream. They also cover failures that give a zero vector and one line, the cool-down after an
 * unreachable endpoint, TLS, time-outs, the size fixed by the first answer, event-id checks and
 * how much of a reply a line may quote.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/log.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "fake_embedding_service.hpp"
#include "test_support.hpp"

namespace nurvex::embedding {
namespace {

using namespace std::chrono_literals;
using testing::CleanEnvironment;
using testing::embedding_lines;
using testing::event_reply;
using testing::FakeEmbeddingService;
using testing::json_reply;
using testing::Reply;
using Numbers = std::vector<double>;

// The polling GET appends "/" and the event id to this path.
constexpr const char* GRADIO_PATH = "/gradio_api/call/embed_dense";

class ServiceCallTest : public ::testing::Test {
 protected:
  // Every fixture client points at the fake service and takes 4 numbers when no dimension is
  // given. Its cache is off, so each call reaches the service and is recorded.
  std::unique_ptr<RemoteEmbeddingClient> rest_client(ClientSettings settings = {}) {
    settings.api_url = service.url("/embed");
    if (!settings.dimension) settings.dimension = 4;
    settings.cache_embeddings = false;
    return std::make_unique<RemoteEmbeddingClient>(settings);
  }
  std::unique_ptr<RemoteEmbeddingClient> gradio_client(ClientSettings settings = {}) {
    settings.api_url = service.url(GRADIO_PATH);
    if (!settings.dimension) settings.dimension = 4;
    settings.cache_embeddings = false;
    return std::make_unique<RemoteEmbeddingClient>(settings);
  }
  // Lines logged by the calls (after the client was built).
  std::vector<std::string> lines() const { return embedding_lines(*capture); }
  void start_capture() {
    capture.reset();  // captures nest: the old one must go first
    capture = std::make_unique<common::LogCapture>();
  }

  CleanEnvironment env;
  FakeEmbeddingService service;
  std::unique_ptr<common::LogCapture> capture;
};

// --- Requests ----------------------------------------------------------------------------

TEST_F(ServiceCallTest, RestRequestBodyAndHeaders) {
  // The reply [3, 4] has norm 5, so the client returns it scaled to unit length, [0.6, 0.8].
  service.script({json_reply("[3, 4]")});
  auto client = rest_client();
  const auto result = client->embed_checked("h\xc3\xa9llo \"q\"\\\n\t\x7f\x01 \xf0\x9f\x98\x80");
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.vector->tolist(), (Numbers{0.6, 0.8}));
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/embed");
  EXPECT_EQ(requests[0].body,
            R"({"inputs": "h\u00e9llo \"q\"\\\n\t\u007f\u0001 \ud83d\ude00", )"
            R"("options": {"wait_for_model": true}})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // With no api_key and no HF_TOKEN, the request carries no authorization header.
  EXPECT_FALSE(requests[0].has_header("authorization"));
}

TEST_F(ServiceCallTest, EndpointPathIsSentAsWritten) {
  // The fake service records the raw path, so any . or .. resolved by the client would show here.
  const std::string path = "/v1/./models/../gradio_api/call/embed";
  service.script({json_reply(R"({"event_id": "e"})"), event_reply("data: [1]")});
  RemoteEmbeddingClient client({.api_url = service.url(path), .dimension = 1});
  EXPECT_TRUE(client.embed_checked("x").ok);
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, path);
  // The event GET appends /e to the path as written.
  EXPECT_EQ(requests[1].path, path + "/e");
}

TEST_F(ServiceCallTest, BearerKeyOnlyWhenNotEmpty) {
  struct Case {
    std::optional<std::string> argument;
    std::optional<std::string> hf_token;
    std::optional<std::string> header;
  };
  // An explicit key becomes a Bearer header; without one HF_TOKEN is used, and an empty HF_TOKEN
  // sends no header.
  const Case cases[] = {
      {"secret key", std::nullopt, "Bearer secret key"},
      {std::nullopt, "", std::nullopt},  // HF_TOKEN set to empty: no header
      {std::nullopt, "tok", "Bearer tok"},
  };
  for (const auto& c : cases) {
    CleanEnvironment inner;
    if (c.hf_token) inner.set("HF_TOKEN", *c.hf_token);
    // Each case scripts one reply, and requests().back() is that case's request because the log
    // keeps every earlier one.
    service.script({json_reply("[1]")});
    auto client = rest_client({.api_key = c.argument});
    client->embed("x");
    const auto request = service.requests().back();
    EXPECT_EQ(request.has_header("authorization"), c.header.has_value());
    if (c.header) {
      EXPECT_EQ(request.header("authorization"), *c.header);
    }
  }
}

TEST_F(ServiceCallTest, GradioJobThenEventPolling) {
  // The event data [[3, 4]] yields [3, 4], scaled to [0.6, 0.8]. dimension() then reports 2, the
  // first answer's size, in place of the configured 4.
  service.script({json_reply(R"({"event_id": "ev1"})"),
                  event_reply("event: complete\ndata: [[3, 4]]\n\n")});
  auto client = gradio_client({.api_key = "k"});
  const auto result = client->embed_checked("abc");
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.vector->tolist(), (Numbers{0.6, 0.8}));
  EXPECT_EQ(client->dimension(), 2);
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, GRADIO_PATH);
  EXPECT_EQ(requests[0].body, R"({"data": ["abc"]})");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].path, std::string(GRADIO_PATH) + "/ev1");
  EXPECT_EQ(requests[1].body, "");
  // Both steps carry the JSON content type and the bearer key, the bodiless GET included.
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("authorization"), "Bearer k");
  }
}

TEST_F(ServiceCallTest, NumericEventIdAndDirectJobReplies) {
  // A numeric event id goes into the path as its digits.
  service.script({json_reply(R"({"event_id": 7})"), event_reply("data: [1, 0]")});
  auto client = gradio_client();
  EXPECT_EQ(client->embed("a")->tolist(), (Numbers{1, 0}));
  EXPECT_EQ(service.requests().back().path, std::string(GRADIO_PATH) + "/7");

  // A job reply without an event id is read as a direct reply: no GET.
  service.script({json_reply("[0, 2]"), json_reply(R"({"embedding": [0, 5]})")});
  EXPECT_EQ(client->embed("b")->tolist(), (Numbers{0, 1}));
  EXPECT_EQ(client->embed("c")->tolist(), (Numbers{0, 1}));
  EXPECT_EQ(service.request_count(), 4u);
}

TEST_F(ServiceCallTest, PollsWithPausesUntilAVectorArrives) {
  // One job reply, four generating events with null data, then the vector: six requests. The loop
  // starts at i = 2 because no pause is required between the job POST and the first GET.
  std::vector<Reply> script{json_reply(R"({"event_id": "e"})")};
  for (int i = 0; i < 4; ++i) script.push_back(event_reply("event: generating\ndata: null"));
  script.push_back(event_reply("event: complete\ndata: [[0, 3]]"));
  service.script(script);
  auto client = gradio_client();
  EXPECT_EQ(client->embed("x")->tolist(), (Numbers{0, 1}));
  const auto times = service.arrival_times();
  ASSERT_EQ(times.size(), 6u);
  for (std::size_t i = 2; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 95ms);
}

TEST_F(ServiceCallTest, EventLineRules) {
  struct Case {
    const char* name;
    std::vector<std::string> bodies;  // one per GET
    std::size_t gets;
    std::optional<Numbers> vector;  // nullopt: timeout line and zero vector
  };
  // A complete event with null data ends polling with the time-out line. "Event:" with a capital
  // is not a complete event, while "event:complete" without a space is. Lines may end in CRLF and
  // carry spaces around them, and unusable data lines are skipped, so [[0, 0, 4]] gives [0, 0, 1].
  const Case cases[] = {
      {"complete without data stops at once", {"event: complete\ndata: null"}, 1, std::nullopt},
      {"capital Event is not complete, event:complete is",
       {"Event: complete", "event:complete"}, 2, std::nullopt},
      {"the later vector wins", {"data: [1, 0]\ndata: [0, 2]"}, 1, Numbers{0, 1}},
      {"unusable data lines are skipped",
       {"data:\r\ndata: {broken\r\ndata: []\r\ndata: {\"a\": 1}\r\ndata: \"s\"\r\n"
        "  data: [[0, 0, 4]]  \r\nevent: complete\r\n"},
       1, Numbers{0, 0, 1}},
      {"an object with a vector member", {R"(data: [{"vector": [2, 0]}])"}, 1, Numbers{1, 0}},
  };
  for (const auto& c : cases) {
    std::vector<Reply> script{json_reply(R"({"event_id": "e"})")};
    for (const auto& body : c.bodies) script.push_back(event_reply(body));
    service.script(script);
    const std::size_t before = service.request_count();
    auto client = gradio_client();
    start_capture();
    const auto result = client->embed_checked("x");
    // One job POST plus the GETs that the case expects.
    EXPECT_EQ(service.request_count() - before, 1 + c.gets) << c.name;
    if (c.vector) {
      EXPECT_TRUE(result.ok) << c.name;
      EXPECT_EQ(result.vector->tolist(), *c.vector) << c.name;
      EXPECT_TRUE(lines().empty()) << c.name;
    } else {
      EXPECT_FALSE(result.ok) << c.name;
      // A failed call gives zeros of the configured dimension, 4.
      EXPECT_EQ(result.vector->tolist(), Numbers(4, 0.0)) << c.name;
      EXPECT_EQ(lines(), (std::vector<std::string>{"[Embedding] Gradio API timeout waiting for result"}))
          << c.name;
    }
  }
}

TEST_F(ServiceCallTest, ThirtyPollsThenTimeout) {
  // Only the job reply is scripted, and the responder answers every GET with a still-generating
  // event. The client therefore polls until it gives up: 1 POST and 30 GETs make 31 requests, with
  // a pause before each poll.
  service.script({json_reply(R"({"event_id": "e"})")});
  service.respond_with(
      [](const auto&, std::size_t) { return event_reply("event: generating\ndata: null"); });
  auto client = gradio_client();
  start_capture();
  const auto started = std::chrono::steady_clock::now();
  const auto result = client->embed_checked("x");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3000ms);  // 30 pauses
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(service.request_count(), 31u);
  EXPECT_EQ(lines(), (std::vector<std::string>{"[Embedding] Gradio API timeout waiting for result"}));
}

TEST_F(ServiceCallTest, HttpErrorDuringPollingEndsTheCall) {
  std::vector<Reply> script{json_reply(R"({"event_id": "e"})")};
  // The 503 answers the fifth GET. The responder would answer a sixth with a vector, so a count of
  // 6 shows that polling stopped at the error.
  for (int i = 0; i < 4; ++i) script.push_back(event_reply("event: generating"));
  script.push_back(json_reply("busy", 503));
  service.script(script);
  service.respond_with([](const auto&, std::size_t) { return event_reply("data: [1]"); });
  auto client = gradio_client();
  start_capture();
  const auto result = client->embed_checked("x");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(service.request_count(), 6u);  // no sixth GET
  EXPECT_EQ(lines(), (std::vector<std::string>{"[Embedding] API HTTP error 503: Service Unavailable"}));
}

// --- Failures ------------------------------------------------------------------------------

TEST_F(ServiceCallTest, EachFailureWritesOneLineAndGivesZeros) {
  struct Case {
    const char* name;
    Reply reply;
    std::string line;  // exact, or a prefix when it ends with ": "
  };
  // The redirect points back at the same service. The single request and the error line show that
  // the client does not follow it.
  Reply redirect = json_reply("", 302);
  redirect.headers.emplace_back("Location", service.url("/elsewhere"));
  // 0xFF can never occur in UTF-8, so the string inside the reply is invalid.
  Reply not_utf8 = json_reply("[1, \"\xff\"]");
  // [1e300, 1e300] is finite, but its sum of squares, 2e600, is past the largest double, so its
  // norm cannot be found. MAX_DIMENSION + 1 gives the 65537 in the expected line.
  const Case cases[] = {
      {"status with reason", json_reply("oops", 500),
       "[Embedding] API HTTP error 500: Internal Server Error"},
      {"redirect is not followed", redirect, "[Embedding] API HTTP error 302: Found"},
      {"not UTF-8", not_utf8, "[Embedding] API request failed: "},
      {"not JSON", json_reply("<html>"), "[Embedding] API request failed: "},
      {"unknown shape", json_reply("3.5"),
       "[Embedding] API request failed: Unknown embedding response format: float"},
      {"string reply", json_reply(R"("x")"),
       "[Embedding] API request failed: Unknown embedding response format: string"},
      {"empty vector", json_reply("[[]]"), "[Embedding] API request failed: "},
      {"null embedding", json_reply(R"({"embedding": null})"), "[Embedding] API request failed: "},
      {"text inside the vector", json_reply(R"([1, "a"])"), "[Embedding] API request failed: "},
      // A vector a search cannot use is no embedding either.
      {"NaN", json_reply("[NaN, 1]"),
       "[Embedding] API request failed: the service returned an embedding holding NaN"},
      {"Infinity", json_reply("[0.5, Infinity]"),
       "[Embedding] API request failed: the service returned an embedding holding an infinity"},
      {"-Infinity under a key", json_reply(R"({"embedding": [-Infinity, 0]})"),
       "[Embedding] API request failed: the service returned an embedding holding an infinity"},
      {"zeros", json_reply("[0, 0, 0]"),
       "[Embedding] API request failed: the service returned an embedding of zeros"},
      // JSON's true and false are no numbers.
      {"true and false", json_reply("[true, false, true]"),
       "[Embedding] API request failed: vector element 0 is not a number but boolean"},
      {"a number then false", json_reply(R"({"embedding": [0.5, false]})"),
       "[Embedding] API request failed: vector element 1 is not a number but boolean"},
      {"more numbers than a vector may have",
       testing::unit_vector_reply(RemoteEmbeddingClient::MAX_DIMENSION + 1),
       "[Embedding] API request failed: the service returned an embedding of 65537 numbers, "
       "more than the 65536 the client takes"},
      {"numbers too large to scale", json_reply("[1e300, 1e300]"),
       "[Embedding] API request failed: the service returned an embedding too large to scale to "
       "unit length"},
  };
  // Each case builds a fresh client and capture, so neither a line nor a first-answer size carries
  // over. dimension() stays 4 because no answer was usable.
  for (const auto& c : cases) {
    service.script({c.reply});
    const std::size_t before = service.request_count();
    auto client = rest_client();
    start_capture();
    const auto result = client->embed_checked("x");
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.vector->tolist(), Numbers(4, 0.0)) << c.name;
    EXPECT_EQ(client->dimension(), 4) << c.name;
    EXPECT_EQ(service.request_count() - before, 1u) << c.name;
    const auto logged = lines();
    ASSERT_EQ(logged.size(), 1u) << c.name;
    // A line ending in ": " is only a prefix because the rest comes from the parser's own message;
    // some text must still follow it.
    if (c.line.ends_with(": ")) {
      EXPECT_TRUE(logged[0].starts_with(c.line)) << c.name << ": " << logged[0];
      EXPECT_GT(logged[0].size(), c.line.size()) << c.name;
    } else {
      EXPECT_EQ(logged[0], c.line) << c.name;
    }
  }
}

TEST_F(ServiceCallTest, GradioEventDataThatIsNoUsableVectorFailsTheCall) {
  service.script(
      {json_reply(R"({"event_id": "e"})"), event_reply("data: [[NaN, 2]]\nevent: complete")});
  auto client = gradio_client();
  start_capture();
  const auto result = client->embed_checked("x");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.vector->tolist(), Numbers(4, 0.0));
  EXPECT_EQ(lines(),
            (std::vector<std::string>{
                "[Embedding] API request failed: the service returned an embedding holding NaN"}));
}

TEST_F(ServiceCallTest, RefusedPortIsAnUrlError) {
  // The service built and destroyed in this scope leaves a port with no listener when the client
  // connects.
  int closed_port = 0;
  {
    FakeEmbeddingService gone;
    closed_port = gone.port();
  }
  RemoteEmbeddingClient client({.api_url = "http://127.0.0.1:" + std::to_string(closed_port) + "/embed",
                                .dimension = 3});
  start_capture();
  const auto result = client.embed_checked("x");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.vector->tolist(), Numbers(3, 0.0));
  // Two lines: the URL error, then the 60 s cool-down it starts. The second call, made within that
  // window, fails without a request and logs nothing new.
  ASSERT_EQ(lines().size(), 2u);
  EXPECT_TRUE(lines()[0].starts_with("[Embedding] API URL error: ")) << lines()[0];
  // The service is not tried again for the length of the time-out.
  EXPECT_TRUE(lines()[1].starts_with("[Embedding] Skipping the service until ")) << lines()[1];
  EXPECT_TRUE(lines()[1].ends_with(" (60 s): a request to it timed out or could not connect"))
      << lines()[1];
  EXPECT_FALSE(client.embed_checked("y").ok);
  EXPECT_EQ(lines().size(), 2u);
}

TEST_F(ServiceCallTest, ReservedInvalidDomainIsNeverLookedUp) {
  // Should a lookup be tried all the same, it goes through the fake service as a proxy, so
  // nothing leaves 127.0.0.1 and the test sees it.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(service.port());
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    env.set(name, proxy);
  }
  // The client's DEFAULT_API_URL and a mixed-case .invalid name with a trailing dot must both fail
  // at name resolution.
  for (const std::string& url : {std::string(RemoteEmbeddingClient::DEFAULT_API_URL),
                                std::string("http://Embeddings.Example.INVALID./embed")}) {
    RemoteEmbeddingClient client({.api_url = url, .dimension = 3});
    start_capture();
    const auto result = client.embed_checked("x");
    EXPECT_FALSE(result.ok) << url;
    EXPECT_EQ(result.vector->tolist(), Numbers(3, 0.0)) << url;
    ASSERT_EQ(lines().size(), 1u) << url;
    EXPECT_TRUE(lines()[0].starts_with("[Embedding] API URL error: Could not resolve host: "))
        << lines()[0];
  }
  // No request at the fake service shows that nothing went through the proxies set above.
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(ServiceCallTest, SelfSignedCertificateIsRefused) {
  // The client does not accept the freshly made self-signed certificate, so the handshake fails
  // before any request is recorded.
  FakeEmbeddingService tls_service(/*tls=*/true);
  tls_service.script({json_reply("[1]")});
  RemoteEmbeddingClient client({.api_url = tls_service.url("/embed"), .dimension = 3});
  start_capture();
  const auto result = client.embed_checked("x");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(tls_service.request_count(), 0u);
  ASSERT_EQ(lines().size(), 2u);  // the failure, then the cool-down it starts
  EXPECT_TRUE(lines()[0].starts_with("[Embedding] API URL error: ")) << lines()[0];
}

TEST_F(ServiceCallTest, StallPastTheTimeoutFailsTheRequest) {
  Reply stall = json_reply("[1]");
  stall.delay = 10s;  // released when the service shuts down
  service.script({stall});
  // With a 1 s time-out, the call ends long before the 10 s delay, and its line names the
  // time-out.
  auto client = rest_client({.timeout = 1});
  start_capture();
  const auto started = std::chrono::steady_clock::now();
  const auto result = client->embed_checked("x");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(result.ok);
  ASSERT_EQ(lines().size(), 2u);  // the failure, then the cool-down it starts
  EXPECT_EQ(lines()[0], "[Embedding] API request failed: timed out after 1 seconds without data");
}

// The size of the first usable answer holds: a model swapped behind the endpoint gives vectors
// no search could compare with those before, so each of its replies is a failed call.
TEST_F(ServiceCallTest, TheFirstAnswersSizeHoldsForTheProcess) {
  // The 500 fails and [0, 0] is refused as zeros, so neither sets a size. The first 1024-long
  // reply fixes the size, [0, 0, 2] then fails with 3 numbers, a second 1024-long reply passes,
  // and the 384-long one fails.
  service.script({json_reply("fail", 500), json_reply("[0, 0]"), testing::unit_vector_reply(1024),
                  json_reply("[0, 0, 2]"), testing::unit_vector_reply(1024),
                  testing::unit_vector_reply(384)});
  auto client = rest_client({.dimension = 768});
  // Failed calls size nothing: the configured size stands until an answer.
  EXPECT_EQ(client->embed("a")->size(), 768u);
  EXPECT_EQ(client->embed("b")->size(), 768u);
  EXPECT_FALSE(client->answered_dimension());
  EXPECT_EQ(client->embed("c")->size(), 1024u);
  EXPECT_EQ(client->answered_dimension(), 1024);
  EXPECT_EQ(client->dimension(), 1024);

  start_capture();
  const auto other = client->embed_checked("d");
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.vector->tolist(), Numbers(1024, 0.0));
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "[Embedding] API request failed: the service returned an embedding of 3 "
                         "numbers, but its first answer in this process had 1024"}));
  EXPECT_TRUE(client->embed_checked("e").ok);
  EXPECT_FALSE(client->embed_checked("f").ok);
  EXPECT_EQ(client->dimension(), 1024);
}

// What the service's answers are like, learnt with one call (not cached) when it has not answered.
TEST_F(ServiceCallTest, ProbeAsksTheServiceOnlyUntilItHasAnswered) {
  // The first probe meets the 500 and gives nothing, and the second gets 5 numbers. The third is
  // answered from the stored size, so only two requests reach the service.
  service.script({json_reply("fail", 500), testing::unit_vector_reply(5)});
  auto client = rest_client();
  EXPECT_FALSE(client->probe_dimension());
  EXPECT_EQ(client->probe_dimension(), 5);
  EXPECT_EQ(client->probe_dimension(), 5);
  EXPECT_EQ(service.request_count(), 2u);

  RemoteEmbeddingClient nowhere({.dimension = 3});  // the built-in endpoint sends nothing
  start_capture();
  EXPECT_FALSE(nowhere.probe_dimension());
  // The built-in endpoint does not log a failure line for a probe either.
  EXPECT_TRUE(lines().empty());
}

// A Gradio job that reports an error has failed: polling on would only wait for nothing.
TEST_F(ServiceCallTest, AnErrorEventEndsTheCallAtOnce) {
  struct Case {
    const char* body;
    std::string line;
  };
  // The second case shows that an error event ends the call even after a data line holding a
  // vector, and that the error's data is quoted in the line. The responder's vector is never
  // fetched, as the two-request count shows.
  for (const Case& c :
       {Case{"event: error\ndata: null",
             "[Embedding] API request failed: the Gradio job ended with an error"},
        Case{"event: generating\ndata: [1, 0]\nevent: error\ndata: \"CUDA out of memory\"",
             "[Embedding] API request failed: the Gradio job ended with an error: \"CUDA out of "
             "memory\""}}) {
    service.script({json_reply(R"({"event_id": "e"})"), event_reply(c.body)});
    service.respond_with([](const auto&, std::size_t) { return event_reply("data: [1]"); });
    const std::size_t before = service.request_count();
    auto client = gradio_client();
    start_capture();
    const auto result = client->embed_checked("x");
    EXPECT_FALSE(result.ok) << c.body;
    EXPECT_EQ(service.request_count() - before, 2u) << c.body;
    EXPECT_EQ(lines(), std::vector<std::string>{c.line}) << c.body;
  }
}

// The event id goes into a URL that carries the bearer key: only ids made of the characters
// services use are put there; any other fails the call without a request (and without the
// cool-down of an unreachable service).
TEST_F(ServiceCallTest, AnEventIdIsUsedOnlyWhenMadeOfLettersDigitsDashesAndUnderscores) {
  // Quoted ids and bare integers, negative ones too, are accepted.
  for (const char* id : {R"("abc-DEF_123")", "7", "-7"}) {
    service.script(
        {json_reply(std::string(R"({"event_id": )") + id + "}"), event_reply("data: [1, 0]")});
    auto client = gradio_client();
    EXPECT_TRUE(client->embed_checked("x").ok) << id;
    // The expected path text is a JSON string's content, or the literal digits of a number.
    const std::string text = common::parse_json(id).is_string()
                                 ? common::parse_json(id).get<std::string>()
                                 : std::string(id);
    EXPECT_EQ(service.requests().back().path, std::string(GRADIO_PATH) + "/" + text);
  }
  const std::string long_id(5000, '.');
  // Refused: path segments, an empty id, a space, a percent escape, a query mark, a non-ASCII
  // letter, a fraction, a boolean, null, an object and a 5000-character id. The line stays under
  // 500 characters even for the long id.
  for (const std::string& id :
       {std::string(R"("../../../../admin/x")"), std::string(R"("")"), std::string(R"("a b")"),
        std::string(R"("e%2F..")"), std::string(R"("e?x=1")"), std::string(R"("\u00e9")"),
        std::string("7.5"), std::string("true"), std::string("null"), std::string(R"({"id": "e"})"),
        "\"" + long_id + "\""}) {
    service.script({json_reply(R"({"event_id": )" + id + "}")});
    const std::size_t before = service.request_count();
    auto client = gradio_client({.api_key = "k"});
    start_capture();
    const auto result = client->embed_checked("x");
    EXPECT_FALSE(result.ok) << id;
    // Only the job POST is made, and no GET follows.
    EXPECT_EQ(service.request_count() - before, 1u) << id;  // the job request alone
    ASSERT_EQ(lines().size(), 1u) << id;
    EXPECT_TRUE(
        lines()[0].starts_with("[Embedding] API request failed: the service gave an event id "))
        << lines()[0];
    EXPECT_LT(lines()[0].size(), 500u) << id;
  }
}

// A reply of a million numbers nested one level too deep is no vector, and its line says so in
// a few words rather than quoting it.
TEST_F(ServiceCallTest, AFailureLineQuotesAtMostAFewHundredCharactersOfTheReply) {
  // One million numbers make several megabytes of text, used nested too deep, wrapped in an
  // object, or followed by an invalid token.
  std::string numbers = "0.5";
  for (int i = 1; i < 1000000; ++i) numbers += ", 0.5";
  for (const std::string& body :
       {"[[[" + numbers + "]]]", R"({"embedding": {"values": [)" + numbers + "]}}",
        "[" + numbers + ", oops]"}) {
    service.script({json_reply(body)});
    auto client = rest_client();
    start_capture();
    EXPECT_FALSE(client->embed_checked("x").ok);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_TRUE(lines()[0].starts_with("[Embedding] API request failed: ")) << lines()[0];
    // substr keeps the failure message itself short if the check fails.
    EXPECT_LT(lines()[0].size(), 500u) << lines()[0].substr(0, 500);
  }
}

}  // namespace
}  // namespace nurvex::embedding
