/*
 * Checks how RemoteEmbeddingClient settles its settings from ClientSettings fields and environment
 * variables: the endpoint URL, whether it is spoken to as Gradio or REST, the API key, the
 * dimension, the timeout and the cache folder. Each test builds its clients inside a
 * CleanEnvironment, so only the variables it sets are seen. A LogCapture lets the test compare the
 * two start-up lines the constructor logs, the endpoint line and then the dimension line. Tables
 * of cases set the arguments and variables, then check the chosen value and its logged line
 * together.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "common/errors.hpp"
#include "common/log.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "test_support.hpp"

namespace nurvex::embedding {
namespace {

using testing::CleanEnvironment;
using testing::embedding_lines;

// Taken from the class, so the default cases compare against the same text the client falls back
// to.
const std::string DEFAULT_URL = RemoteEmbeddingClient::DEFAULT_API_URL;

// With no argument and no variable, every setting takes its default, and the constructor logs
// exactly two lines, the endpoint line first.
TEST(ClientConfigTest, DefaultsWithoutArgumentsOrEnvironment) {
  CleanEnvironment env;
  common::LogCapture capture;
  RemoteEmbeddingClient client;
  EXPECT_EQ(client.api_url(), DEFAULT_URL);
  EXPECT_TRUE(client.is_gradio());
  EXPECT_FALSE(client.api_key().has_value());
  EXPECT_EQ(client.model_name(), "dense-embedding");
  EXPECT_EQ(client.dimension(), 768);
  EXPECT_EQ(client.timeout(), 60);
  EXPECT_TRUE(client.cache_embeddings());
  EXPECT_FALSE(client.cache_path().has_value());
  EXPECT_EQ(embedding_lines(capture),
            (std::vector<std::string>{"[Embedding] Using Gradio API: " + DEFAULT_URL,
                                      "[Embedding] Dimension: 768"}));
}

TEST(ClientConfigTest, DefaultEndpointNeverLeavesTheReservedDomain) {
  const std::string url = DEFAULT_URL;
  const auto host_begin = url.find("://") + 3;
  const auto host = url.substr(host_begin, url.find('/', host_begin) - host_begin);
  EXPECT_TRUE(url.starts_with("https://"));
  EXPECT_TRUE(host.ends_with(".invalid"));
  EXPECT_TRUE(url.ends_with("/gradio_api/call/embed_dense"));
}

// The cases give the order of choice. The URL comes from the api_url argument, then
// REMOTE_EMBEDDING_URL, EMBEDDING_API_URL and VELMORANT_API_URL, with an empty value counting as
// absent. The key comes from the argument, then EMBEDDING_API_KEY, VELMORANT_API_KEY and HF_TOKEN,
// but an empty HF_TOKEN is kept as an empty key. Gradio form is read case-sensitively from the URL
// text.
TEST(ClientConfigTest, EndpointKeyAndWireFormFollowTheirOrderOfChoice) {
  struct Case {
    const char* name;
    ClientSettings settings;
    std::map<std::string, std::string> env;
    std::string url;
    bool gradio;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"argument wins", {.api_url = "http://127.0.0.1:9/a"},
       {{"REMOTE_EMBEDDING_URL", "http://127.0.0.1:9/b"}}, "http://127.0.0.1:9/a", false, {}},
      {"empty argument counts as absent", {.api_url = ""},
       {{"REMOTE_EMBEDDING_URL", "http://127.0.0.1:9/b"}}, "http://127.0.0.1:9/b", false, {}},
      {"empty variable is skipped", {},
       {{"REMOTE_EMBEDDING_URL", ""}, {"EMBEDDING_API_URL", "http://127.0.0.1:9/c"},
        {"VELMORANT_API_URL", "http://127.0.0.1:9/d"}},
       "http://127.0.0.1:9/c", false, {}},
      {"last variable", {}, {{"VELMORANT_API_URL", "http://127.0.0.1:9/d"}},
       "http://127.0.0.1:9/d", false, {}},
      {"/call/ alone is Gradio", {.api_url = "http://127.0.0.1:9/x/call/y"}, {},
       "http://127.0.0.1:9/x/call/y", true, {}},
      {"capital GRADIO_API is REST", {.api_url = "http://127.0.0.1:9/GRADIO_API/run"}, {},
       "http://127.0.0.1:9/GRADIO_API/run", false, {}},
      {"url stored unchanged", {.api_url = " http://127.0.0.1:9/gradio_api "}, {},
       " http://127.0.0.1:9/gradio_api ", true, {}},
      {"key argument", {.api_key = "k0"}, {{"EMBEDDING_API_KEY", "k1"}}, DEFAULT_URL, true, "k0"},
      {"key order", {.api_key = ""},
       {{"EMBEDDING_API_KEY", ""}, {"VELMORANT_API_KEY", "k2"}, {"HF_TOKEN", "k3"}},
       DEFAULT_URL, true, "k2"},
      {"hf token last", {}, {{"HF_TOKEN", "k3"}}, DEFAULT_URL, true, "k3"},
      {"empty hf token is kept empty", {}, {{"HF_TOKEN", ""}}, DEFAULT_URL, true, ""},
  };
  for (const auto& c : cases) {
    // A fresh environment and log capture for each case, so the variables of one case never leak
    // into the next.
    CleanEnvironment env;
    for (const auto& [name, value] : c.env) env.set(name.c_str(), value);
    common::LogCapture capture;
    RemoteEmbeddingClient client(c.settings);
    EXPECT_EQ(client.api_url(), c.url) << c.name;
    EXPECT_EQ(client.is_gradio(), c.gradio) << c.name;
    EXPECT_EQ(client.api_key(), c.key) << c.name;
    EXPECT_EQ(embedding_lines(capture).at(0),
              std::string("[Embedding] Using ") + (c.gradio ? "Gradio" : "REST") + " API: " + c.url)
        << c.name;
  }
}

TEST(ClientConfigTest, DimensionFromArgumentVariableOrDefault) {
  struct Case {
    std::optional<long long> argument;
    std::optional<std::string> variable;
    long long expected;
  };
  // An argument of 0 counts as absent, like nullopt. The variable is trimmed of spaces and may
  // carry a leading plus or leading zeros ("007" gives 7). An empty variable falls back to 768.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 768},
      {0, std::nullopt, 768},
      {0, "1", 1},
      {std::nullopt, " 512 ", 512},
      {std::nullopt, "+16", 16},
      {std::nullopt, "", 768},
      {std::nullopt, "65536", 65536},
      {std::nullopt, "007", 7},
      {32, "abc", 32},  // the variable is not read when the argument is given
      {std::nullopt, "\xd9\xa5\xd9\xa1\xd9\xa2", 512},  // Arabic-Indic digits, as int() reads them
  };
  for (const auto& c : cases) {
    CleanEnvironment env;
    if (c.variable) env.set("REMOTE_EMBEDDING_DIMENSION", *c.variable);
    common::LogCapture capture;
    RemoteEmbeddingClient client({.dimension = c.argument});
    EXPECT_EQ(client.dimension(), c.expected) << c.variable.value_or("<unset>");
    EXPECT_EQ(embedding_lines(capture).at(1), "[Embedding] Dimension: " + std::to_string(c.expected));
  }
}

// Only a whole number from 1 to the largest vector the client takes sizes a vector.
TEST(ClientConfigTest, InvalidDimensionVariableFailsConstruction) {
  // 65537 is one above 65536, the largest value the earlier test accepts. Zero in either sign,
  // negatives, signs alone, inner spaces, fractions, hex and numbers too long for any integer are
  // all refused.
  for (const char* text : {"abc", "5.5", "12a", "-", "+", " ", "1 2", "65537",
                           "99999999999999999999", "0", "-0", "-5", "-3", "0x10"}) {
    CleanEnvironment env;
    env.set("REMOTE_EMBEDDING_DIMENSION", text);
    common::LogCapture capture;
    // The constructor must throw, so reaching the next line means the text was wrongly accepted.
    try {
      RemoteEmbeddingClient client;
      ADD_FAILURE() << "taken: " << text;
    } catch (const InvalidInputError& error) {
      EXPECT_EQ(std::string(error.what()),
                "invalid REMOTE_EMBEDDING_DIMENSION (not a whole number from 1 to 65536): '" +
                    std::string(text) + "'");
    }
    // Nothing is logged, so the dimension check runs before either start-up line is written.
    EXPECT_TRUE(embedding_lines(capture).empty()) << text;
  }
}

// An empty cache_path means no folder at all. A set path is kept even with caching off, so the
// folder and caching are settled independently.
TEST(ClientConfigTest, EmptyCachePathMeansNoCacheDirectory) {
  CleanEnvironment env;
  RemoteEmbeddingClient client({.cache_path = ""});
  EXPECT_FALSE(client.cache_path().has_value());
  RemoteEmbeddingClient other({.cache_embeddings = false, .cache_path = "relative/dir"});
  EXPECT_EQ(other.cache_path(), std::filesystem::path("relative/dir"));
  EXPECT_FALSE(other.cache_embeddings());
}

}  // namespace
}  // namespace nurvex::embedding
