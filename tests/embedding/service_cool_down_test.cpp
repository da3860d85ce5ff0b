// A service that does not answer, or answers only failures, costs one wave of requests: then
// it is skipped for the length of the client's time-out, every call failing at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "fake_embedding_service.hpp"
#include "test_support.hpp"

namespace nurvex::embedding {
namespace {

using namespace std::chrono_literals;
using testing::CleanEnvironment;
using testing::embedding_lines;
using testing::FakeEmbeddingService;
using testing::json_reply;
using testing::Reply;
using Numbers = std::vector<double>;

const std::regex SKIP_LINE(
    R"(\[Embedding\] Skipping the service until \d\d:\d\d:\d\d \([0-9]+ s\): (.*))");

// The causes of the cool-downs the lines announce, and how many other lines there were.
struct Lines {
  std::vector<std::string> causes;
  std::size_t others = 0;
};

Lines sorted_lines(const common::LogCapture& capture) {
  Lines lines;
  for (const auto& line : embedding_lines(capture)) {
    std::smatch match;
    if (std::regex_match(line, match, SKIP_LINE)) {
      lines.causes.push_back(match[1]);
    } else if (!line.starts_with("[Embedding] Batch embedding")) {
      ++lines.others;
    }
  }
  return lines;
}

const std::string TIMED_OUT = "a request to it timed out or could not connect";
const std::string FIVE_FAILED = "5 calls in a row failed";

class CoolDownTest : public ::testing::Test {
 protected:
  // A client whose time-out, and so its cool-down, lasts this many seconds.
  std::unique_ptr<RemoteEmbeddingClient> client(int timeout, bool cache = false) {
    return std::make_unique<RemoteEmbeddingClient>(ClientSettings{.api_url = service.url("/embed"),
                                                                  .dimension = 4,
                                                                  .timeout = timeout,
                                                                  .cache_embeddings = cache});
  }
  static void let_the_cool_down_pass(int seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds) + 200ms);
  }

  CleanEnvironment env;
  FakeEmbeddingService service;
};

std::vector<std::string> texts(std::size_t count) {
  std::vector<std::string> made;
  for (std::size_t i = 0; i < count; ++i) made.push_back("text " + std::to_string(i));
  return made;
}

TEST_F(CoolDownTest, AServiceThatNeverAnswersCostsOneWaveOfRequests) {
  service.respond_with([](const auto&, std::size_t) {
    Reply stall = json_reply("[1]");
    stall.delay = 60s;  // released when the service shuts down
    return stall;
  });
  // Three seconds: the first wave's requests time out a little apart on a busy machine, and
  // the cool-down must outlast the last of them for the call after the batch to fall in it.
  constexpr int TIMEOUT = 3;
  auto c = client(TIMEOUT);
  common::LogCapture capture;
  const auto results = c->embed_batch_checked(texts(25), 10);
  ASSERT_EQ(results.size(), 25u);
  for (const auto& result : results) {
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.vector->tolist(), Numbers(4, 0.0));
  }
  // The texts not yet sent when the first request timed out are not sent at all: one failure
  // line for each request of the first wave, none for those skipped.
  Lines lines = sorted_lines(capture);
  EXPECT_EQ(lines.causes, std::vector<std::string>{TIMED_OUT});
  EXPECT_GE(lines.others, 1u);
  EXPECT_LE(lines.others, 10u);

  // A later call in the cool-down fails at once, without a request (which would time out with
  // a line of its own) or a line.
  common::LogCapture later;
  EXPECT_FALSE(c->embed_checked("later").ok);
  EXPECT_TRUE(embedding_lines(later).empty());

  // After it, the service is tried again.
  service.respond_with([](const auto&, std::size_t) { return json_reply("[3, 4]"); });
  let_the_cool_down_pass(TIMEOUT);
  const auto back = c->embed_checked("back");
  EXPECT_TRUE(back.ok);
  EXPECT_EQ(back.vector->tolist(), (Numbers{0.6, 0.8}));
  // The service counts a request when it reads it, which a busy machine may delay past the
  // client's time-out: counted only now, once every request has long arrived.
  EXPECT_EQ(service.request_count(), lines.others + 1);
}

TEST_F(CoolDownTest, ARunOfFailedCallsStartsTheCoolDownAndOneSuccessResetsTheCount) {
  const Reply ok = json_reply("[1, 0]");
  const Reply error = json_reply("broken", 500);
  const Reply unusable = json_reply("[NaN, 1]");
  const Reply no_vector = json_reply("{}");
  // Four failures, a success, then five failures of every kind in a row.
  service.script({error, unusable, no_vector, json_reply("busy", 503), ok, error, unusable,
                  no_vector, error, error});
  auto c = client(1, /*cache=*/true);
  common::LogCapture capture;
  std::vector<bool> ok_calls;
  for (const auto& text : texts(10)) ok_calls.push_back(c->embed_checked(text).ok);
  EXPECT_EQ(ok_calls, (std::vector<bool>{false, false, false, false, true, false, false, false,
                                         false, false}));
  EXPECT_EQ(service.request_count(), 10u);  // nothing was skipped before the fifth in a row
  const Lines lines = sorted_lines(capture);
  EXPECT_EQ(lines.causes, std::vector<std::string>{FIVE_FAILED});
  EXPECT_EQ(lines.others, 9u);

  // In the cool-down: nothing is sent, but what the cache holds is still served.
  EXPECT_FALSE(c->embed_checked("text 0").ok);
  EXPECT_TRUE(c->embed_checked("text 4").ok);
  EXPECT_EQ(service.request_count(), 10u);

  service.respond_with([&](const auto&, std::size_t) { return ok; });
  let_the_cool_down_pass(1);
  EXPECT_TRUE(c->embed_checked("text 0").ok);
  EXPECT_EQ(service.request_count(), 11u);
}

TEST_F(CoolDownTest, ABatchAgainstAServiceAnsweringErrorsStopsSendingWithinTheFirstWave) {
  service.respond_with([](const auto&, std::size_t) { return json_reply("broken", 500); });
  auto c = client(1);
  common::LogCapture capture;
  const auto results = c->embed_batch_checked(texts(60), 10);
  EXPECT_TRUE(std::none_of(results.begin(), results.end(), [](const auto& r) { return r.ok; }));
  // The fifth failure starts it; at most the nine other workers' requests were on their way.
  EXPECT_LE(service.request_count(),
            static_cast<std::size_t>(ServiceCoolDown::FAILURES_IN_A_ROW + 9));
  EXPECT_EQ(sorted_lines(capture).causes, std::vector<std::string>{FIVE_FAILED});
}

TEST_F(CoolDownTest, AnEndpointThatSendsNothingIsNeverSkipped) {
  // A host under the reserved .invalid domain is refused before anything is sent: there is no
  // service to spare, and each call says why it failed.
  RemoteEmbeddingClient c(
      {.api_url = RemoteEmbeddingClient::DEFAULT_API_URL, .dimension = 4, .timeout = 1});
  common::LogCapture capture;
  for (const auto& text : texts(8)) EXPECT_FALSE(c.embed_checked(text).ok);
  const Lines lines = sorted_lines(capture);
  EXPECT_TRUE(lines.causes.empty());
  EXPECT_EQ(lines.others, 8u);
}

}  // namespace
}  // namespace nurvex::embedding
