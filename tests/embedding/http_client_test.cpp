// The HTTP client's own limits, against the loopback fake service.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "embedding/http_client.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "fake_embedding_service.hpp"
#include "test_support.hpp"

namespace nurvex::embedding {
namespace {

using testing::CleanEnvironment;
using testing::FakeEmbeddingService;
using testing::json_reply;

class HttpClientTest : public ::testing::Test {
 protected:
  HttpRequest get(std::size_t max_reply_bytes) {
    HttpRequest request{"GET", service.url("/big"), {}, std::nullopt, 5};
    request.max_reply_bytes = max_reply_bytes;
    return request;
  }

  CleanEnvironment env;
  FakeEmbeddingService service;
};

TEST_F(HttpClientTest, ReplyUpToTheLimitIsReadWhole) {
  service.script({json_reply(std::string(1000, 'x'))});
  EXPECT_EQ(http_request(get(1000)).body, std::string(1000, 'x'));
}

TEST_F(HttpClientTest, ReplyPastTheLimitFailsWithoutKeepingIt) {
  service.script({json_reply(std::string(1001, 'x'))});
  try {
    http_request(get(1000));
    FAIL() << "a reply past the limit was accepted";
  } catch (const HttpTransferError& error) {
    EXPECT_STREQ(error.what(), "the reply is larger than 1000 bytes");
  }
}

TEST_F(HttpClientTest, EmbeddingClientRefusesRepliesPastSixtyFourMebibytes) {
  ASSERT_EQ(MAX_REPLY_BYTES, 64u * 1024u * 1024u);
  service.script({json_reply("[" + std::string(MAX_REPLY_BYTES, ' ') + "1]")});
  RemoteEmbeddingClient client(
      {.api_url = service.url("/embed"), .dimension = 3, .cache_embeddings = false});
  common::LogCapture capture;
  const auto result = client.embed_checked("x");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(testing::embedding_lines(capture),
            std::vector<std::string>{
                "[Embedding] API request failed: the reply is larger than 67108864 bytes"});
}

// A reply that never pauses for a whole time-out is still cut off: a request lasts at most four
// time-outs in all (what the README tells users a call can take).
TEST_F(HttpClientTest, AReplyTrickledSlowerThanTheDeadlineEndsAfterFourTimeOuts) {
  testing::Reply trickle = json_reply(std::string(40, ' ') + "[1]");
  trickle.byte_pause = std::chrono::milliseconds(250);  // about eleven seconds in all
  service.script({trickle});
  HttpRequest request{"GET", service.url("/slow"), {}, std::nullopt, 1};
  const auto started = std::chrono::steady_clock::now();
  try {
    http_request(request);
    FAIL() << "the trickled reply was read whole";
  } catch (const HttpTransferError& error) {
    EXPECT_TRUE(error.timed_out()) << error.what();
  }
  const auto waited = std::chrono::steady_clock::now() - started;
  // About four seconds (libcurl's clock may end it a hair early): not one, nor the whole reply.
  EXPECT_GE(waited, std::chrono::milliseconds(3500));
  EXPECT_LT(waited, std::chrono::seconds(8));
}

TEST_F(HttpClientTest, UrlThatLibcurlRefusesIsReportedAsSuch) {
  // libcurl takes no text option longer than 8,000,000 bytes.
  HttpRequest request{"GET", service.url("/" + std::string(8'000'001, 'a')), {}, std::nullopt, 5};
  try {
    http_request(request);
    FAIL() << "an over-long URL was sent";
  } catch (const HttpUnreachableError& error) {
    EXPECT_STREQ(error.what(),
                 "could not use the URL: A libcurl function was given a bad argument");
  }
  EXPECT_EQ(service.request_count(), 0u);
}

}  // namespace
}  // namespace nurvex::embedding
