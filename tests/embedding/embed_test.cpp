/*
 * Drives RemoteEmbeddingClient against a FakeEmbeddingService that replies according to the text
 * it receives. The tests cover the in-memory cache, when the cache file is written and what it
 * keeps, batch embedding on worker threads, and the process-wide client. EmbedTest points each
 * client at the fake service, with dimension 8 unless a test sets another. text_dependent_reply
 * makes each vector show which text it came from, so order and cache hits can be read off the
 * numbers. The service counts requests and connections, and most tests use those counts to tell a
 * cache hit from a call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/write_batch.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "fake_embedding_service.hpp"
#include "test_support.hpp"

namespace nurvex::embedding {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CleanEnvironment;
using testing::embedding_lines;
using testing::FakeEmbeddingService;
using testing::json_reply;
using testing::Reply;
using testing::TempDir;
using Numbers = std::vector<double>;

// The REST text of a request ("inputs").
std::string input_of(const testing::RecordedRequest& request) {
  // This only fits REST requests, whose JSON body holds the text under "inputs"; at() throws if
  // that member is absent.
  return common::parse_json(request.body).at("inputs").get<std::string>();
}

// Replies to text "tN" with a one-hot vector at position N % 8; "slow..." texts wait; "down..."
// texts get an HTTP error.
Reply text_dependent_reply(const testing::RecordedRequest& request, std::size_t) {
  const std::string text = input_of(request);
  // Checked first, so "down" texts never reach the one-hot code and always fail with HTTP 503.
  if (text.starts_with("down")) return json_reply("unavailable", 503);
  Numbers one_hot(8, 0.0);
  std::size_t slot = 0;
  // Only texts longer than one character that start with 't' pick a slot: "t10" gives 10 % 8 = 2.
  // Every other text, "slow" included, gets slot 0. stoul throws if the 't' is not followed by
  // digits.
  if (text.size() > 1 && text[0] == 't') slot = std::stoul(text.substr(1)) % 8;
  one_hot[slot] = 1.0;
  Reply reply = json_reply(common::dump_json(common::Json(one_hot), common::JsonStyle::OneLine));
  // The fake service waits this long before replying, so in a batch the slow reply finishes after
  // later texts.
  if (text.starts_with("slow")) reply.delay = 300ms;
  return reply;
}

class EmbedTest : public ::testing::Test {
 protected:
  EmbedTest() { service.respond_with(text_dependent_reply); }

  std::unique_ptr<RemoteEmbeddingClient> client(ClientSettings settings = {}) {
    // Every client goes to the fake service. An unset dimension becomes 8, the length of the
    // one-hot replies.
    settings.api_url = service.url("/embed");
    if (!settings.dimension) settings.dimension = 8;
    return std::make_unique<RemoteEmbeddingClient>(settings);
  }
  fs::path cache_file() const { return dir.path() / "embedding_cache.json"; }
  // Counts the members of the saved JSON object, or 0 if the file was never written.
  std::size_t saved_entries() const {
    return fs::exists(cache_file()) ? common::read_json_file(cache_file()).size() : 0;
  }

  CleanEnvironment env;
  TempDir dir;
  FakeEmbeddingService service;
};

TEST_F(EmbedTest, SecondEmbedOfATextComesFromTheCache) {
  auto c = client();
  const Vector first = c->embed("t1");
  const Vector second = c->embed("t1");
  // Same pointer: a cached text returns the same vector object again, not a fresh one.
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(service.request_count(), 1u);

  auto uncached = client({.cache_embeddings = false});
  uncached->embed("t1");
  uncached->embed("t1");
  EXPECT_EQ(service.request_count(), 3u);
}

TEST_F(EmbedTest, CachingOffLoadsTheFileButNeverConsultsIt) {
  { std::ofstream(cache_file()) << R"({")" << RemoteEmbeddingClient::get_cache_key("t1") << R"(": [5]})"; }
  auto c = client({.cache_embeddings = false, .cache_path = dir.path().string()});
  // With caching off the file is still read (size 1), yet embed asks the service: t1 comes back
  // one-hot at slot 1, not as the stored [5].
  EXPECT_EQ(c->cache_size(), 1u);
  EXPECT_EQ(c->embed("t1")->at(1), 1.0);
  EXPECT_EQ(service.request_count(), 1u);
}

TEST_F(EmbedTest, FailedEmbeddingsAreNeverCached) {
  auto c = client({.cache_path = dir.path().string()});
  common::LogCapture capture;
  // A failed call returns a zero vector of the dimension with ok false. It also logs the status
  // together with its reason phrase.
  const auto failed = c->embed_checked("down");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.vector->tolist(), Numbers(8, 0.0));
  EXPECT_EQ(embedding_lines(capture),
            (std::vector<std::string>{"[Embedding] API HTTP error 503: Service Unavailable"}));
  // Asked again, the service is asked again.
  EXPECT_FALSE(c->embed_checked("down").ok);
  EXPECT_EQ(service.request_count(), 2u);
  EXPECT_EQ(c->cache_size(), 0u);
  c->save_cache();
  EXPECT_EQ(saved_entries(), 0u);

  // Nor is a reply that is no usable vector: all zeros, or a number that is not finite.
  service.script({json_reply("[0, 0]"), json_reply("[NaN, 1]"), json_reply("[1, 0]")});
  EXPECT_FALSE(c->embed_checked("zero").ok);
  EXPECT_FALSE(c->embed_checked("zero").ok);
  EXPECT_TRUE(c->embed_checked("zero").ok);
  EXPECT_EQ(service.request_count(), 5u);
  EXPECT_EQ(c->cache_size(), 1u);
}

TEST_F(EmbedTest, CacheEntriesWithoutAUsableVectorArePassedOverAndReplaced) {
  const auto key = [](const std::string& text) {
    return RemoteEmbeddingClient::get_cache_key(text);
  };
  {
    // Only t4 holds a usable entry here: finite and not all zeros. The other three are each
    // unusable for a different reason.
    std::ofstream(cache_file()) << "{\"" << key("t1") << "\": [NaN, 1], \"" << key("t2")
                                << "\": [0.0, 0.0], \"" << key("t3") << "\": [Infinity, 0], \""
                                << key("t4") << "\": [0, 0, 0, 0, 0.6, 0.8, 0, 0]}";
  }
  auto c = client({.cache_path = dir.path().string()});
  for (const std::string text : {"t1", "t2", "t3"})
    EXPECT_EQ(c->embed(text)->at(text[1] - '0'), 1.0);
  EXPECT_EQ(c->embed("t4")->tolist(), (Numbers{0, 0, 0, 0, 0.6, 0.8, 0, 0}));
  EXPECT_EQ(service.request_count(), 3u);  // the three without a usable vector, embedded anew

  // Saved, the new vectors take their places; a new client serves them all from the file.
  c->save_cache();
  const common::Json saved = common::read_json_file(cache_file());
  EXPECT_EQ(saved.at(key("t1")).at(1), 1.0);
  EXPECT_EQ(saved.at(key("t2")).at(2), 1.0);
  EXPECT_EQ(saved.at(key("t3")).at(3), 1.0);
  auto reloaded = client({.cache_path = dir.path().string()});
  for (const std::string text : {"t1", "t2", "t3", "t4"}) reloaded->embed(text);
  EXPECT_EQ(service.request_count(), 4u);  // t1 again, as the first answer of the new client
}

// A model swapped behind the endpoint: the cache holds vectors of the old model's size. Once the
// service has answered, an entry of another size is passed over, embedded anew and replaced in
// the file; one of the answer's size serves.
TEST_F(EmbedTest, ACacheEntryOfAnotherSizeThanTheAnswersIsPassedOverAndReplaced) {
  const auto key = [](const std::string& text) {
    return RemoteEmbeddingClient::get_cache_key(text);
  };
  {
    std::ofstream(cache_file()) << "{\"" << key("t1") << "\": [0.6, 0.8, 0, 0], \"" << key("t2")
                                << "\": [0, 0, 0, 0, 0, 0, 0.6, 0.8]}";
  }
  // t5 goes first so that the service's answer, 8 numbers, fixes the size a cached vector needs.
  // t1's 4-number entry is then embedded anew, while t2's 8-number entry serves.
  auto c = client({.cache_path = dir.path().string()});
  EXPECT_EQ(c->embed("t5")->size(), 8u);  // the service answers with 8 numbers
  EXPECT_EQ(c->embed("t1")->tolist(), (Numbers{0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(c->embed("t2")->tolist(), (Numbers{0, 0, 0, 0, 0, 0, 0.6, 0.8}));
  // Only t5 and t1 reached the service.
  EXPECT_EQ(service.request_count(), 2u);
  c->save_cache();
  const common::Json saved = common::read_json_file(cache_file());
  EXPECT_EQ(saved.at(key("t1")).size(), 8u);
  EXPECT_EQ(saved.at(key("t2")).at(7), 0.8);
}

// Until the service has answered, nothing tells a cached vector's size is still the service's:
// a cached text is sent to it. Its cached vector serves when the service cannot answer, and
// straight away when the endpoint is the built-in one, which never answers.
TEST_F(EmbedTest, UntilTheServiceHasAnsweredACachedTextIsSentToIt) {
  const auto key = [](const std::string& text) {
    return RemoteEmbeddingClient::get_cache_key(text);
  };
  const auto write_cache = [&] {
    std::ofstream(cache_file()) << "{\"" << key("t1") << "\": [0.6, 0.8, 0, 0], \"" << key("down")
                                << "\": [0, 1]}";
  };
  // Both entries start out cached, yet t1 is still sent because no answer has come yet. Its
  // 8-number reply replaces the 4-number entry.
  write_cache();
  auto c = client({.cache_path = dir.path().string()});
  EXPECT_EQ(c->embed("t1")->size(), 8u);
  EXPECT_EQ(service.request_count(), 1u);

  write_cache();
  // The fresh client has had no answer either, so "down" is sent and fails with 503. The cached
  // [0, 1] then serves with ok true.
  auto offline = client({.cache_path = dir.path().string()});
  common::LogCapture capture;
  const auto served = offline->embed_checked("down");
  EXPECT_TRUE(served.ok);
  EXPECT_EQ(served.vector->tolist(), (Numbers{0, 1}));
  EXPECT_EQ(embedding_lines(capture),
            (std::vector<std::string>{"[Embedding] API HTTP error 503: Service Unavailable"}));
  EXPECT_EQ(service.request_count(), 2u);

  // No api_url is given, so the default endpoint applies. The request count stays at 2 and nothing
  // is logged.
  RemoteEmbeddingClient nowhere({.cache_path = dir.path().string()});
  common::LogCapture quiet;
  EXPECT_EQ(nowhere.embed_checked("t1").vector->tolist(), (Numbers{0.6, 0.8, 0, 0}));
  EXPECT_TRUE(embedding_lines(quiet).empty());
  EXPECT_EQ(service.request_count(), 2u);
}

// The save step counts only successful new entries. 99 entries plus the failed "down" leave no
// file, the 100th writes all 100, and the 101st waits for the next step.
TEST_F(EmbedTest, CacheFileIsWrittenAtEachHundredthEntry) {
  auto c = client({.cache_path = dir.path().string()});
  for (int i = 0; i < 99; ++i) c->embed("t" + std::to_string(i));
  c->embed("down");  // failures do not count
  EXPECT_FALSE(fs::exists(cache_file()));
  c->embed("t99");
  EXPECT_EQ(saved_entries(), 100u);
  c->embed("t100");
  EXPECT_EQ(saved_entries(), 100u);
  const std::string key = RemoteEmbeddingClient::get_cache_key("t7");
  const common::Json saved = common::read_json_file(cache_file());
  // t7 is one-hot at slot 7 of 8, saved with float text.
  EXPECT_EQ(saved.at(key), common::Json::parse("[0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0]"));
  EXPECT_EQ(saved.find(RemoteEmbeddingClient::get_cache_key("down")), saved.end());

  // A new client reads them back and serves them without the service, once the service has
  // answered it (the first text) with vectors of their size.
  const std::size_t calls = service.request_count();
  auto reloaded = client({.cache_path = dir.path().string()});
  EXPECT_EQ(reloaded->cache_size(), 100u);
  // c answers from its own memory. For reloaded, t7 is the one text sent to the service, and t8
  // comes from the file.
  EXPECT_EQ(reloaded->embed("t7")->tolist(), c->embed("t7")->tolist());
  EXPECT_EQ(reloaded->embed("t8")->tolist(), c->embed("t8")->tolist());
  EXPECT_EQ(service.request_count(), calls + 1);
  EXPECT_EQ(reloaded->cache_size(), 100u);  // the answer was the cached vector's size: kept
}

// Each save takes up what is already on disk along with the client's own entries, so first's last
// save keeps t2. Keys stay in the order they were first saved.
TEST_F(EmbedTest, ClientsSharingACacheFileKeepEachOthersEntries) {
  auto first = client({.cache_path = dir.path().string()});
  auto second = client({.cache_path = dir.path().string()});
  first->embed("t1");
  first->save_cache();
  second->embed("t2");
  second->save_cache();  // takes up what the first saved
  first->embed("t3");
  first->save_cache();
  const common::Json saved = common::read_json_file(cache_file());
  ASSERT_EQ(saved.size(), 3u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : saved.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{RemoteEmbeddingClient::get_cache_key("t1"),
                                            RemoteEmbeddingClient::get_cache_key("t2"),
                                            RemoteEmbeddingClient::get_cache_key("t3")}));
}

// A file that is not a cache object is renamed at the first save, with a "corrupt-" suffix after
// the file name. A fresh file holding the one entry is then written, and the log line names both
// paths.
TEST_F(EmbedTest, ADamagedCacheFileIsKeptBeforeTheFirstSaveReplacesIt) {
  { std::ofstream(cache_file()) << "[\"not a cache\"]"; }
  auto c = client({.cache_path = dir.path().string()});
  c->embed("t1");
  common::LogCapture capture;
  c->save_cache();
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    // rfind at position 0 tests whether the file name starts with the prefix.
    if (entry.path().filename().string().rfind("embedding_cache.json.corrupt-", 0) == 0) {
      kept.push_back(entry.path());
    }
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(common::read_file_bytes(kept[0]), "[\"not a cache\"]");
  EXPECT_EQ(saved_entries(), 1u);
  EXPECT_EQ(embedding_lines(capture),
            std::vector<std::string>{"[Embedding] The cache file " + cache_file().string() +
                                     " was damaged; it is kept as " + kept[0].string() +
                                     " before being replaced"});
}

// Inside a WriteBatch with a long interval, the 100th entry does not save; leaving the scope saves
// all 150.
TEST_F(EmbedTest, AWriteBatchSavesAtItsEndInsteadOfEveryHundredthEntry) {
  auto c = client({.cache_path = dir.path().string()});
  {
    common::WriteBatch batch({c.get()}, 1h);
    for (int i = 0; i < 150; ++i) c->embed("t" + std::to_string(i));
    EXPECT_FALSE(fs::exists(cache_file()));
  }
  EXPECT_EQ(saved_entries(), 150u);
  {
    common::WriteBatch batch({c.get()}, 0ms);  // due at once: saved at the next new entry
    c->embed("t150");
    EXPECT_EQ(saved_entries(), 151u);
  }
}

// cache_path names a file, so the folder cannot be made and the save at the 100th entry fails.
// That failure is logged once, and embed still returns the 8-number vector.
TEST_F(EmbedTest, FailedSaveInsideEmbedStillReturnsTheVector) {
  const fs::path occupied = dir.path() / "occupied";
  { std::ofstream(occupied) << "x"; }
  auto c = client({.cache_path = occupied.string()});
  for (int i = 0; i < 99; ++i) c->embed("t" + std::to_string(i));
  common::LogCapture capture;
  EXPECT_EQ(c->embed("t99")->size(), 8u);
  const auto lines = embedding_lines(capture);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[Embedding] Failed to save cache: "));
}

// An empty batch returns nothing and logs nothing. For a non-empty batch the logged line reports
// 10 workers when no count is given.
TEST_F(EmbedTest, BatchKeepsInputOrder) {
  auto c = client({.cache_embeddings = false});
  common::LogCapture capture;
  EXPECT_TRUE(c->embed_batch({}).empty());
  EXPECT_TRUE(embedding_lines(capture).empty());

  // "slow" is answered 300 ms late, so the later texts finish first.
  const std::vector<std::string> texts{"slow", "t1", "t2", "t1"};
  const VectorBatch vectors = c->embed_batch(texts);
  EXPECT_EQ(embedding_lines(capture),
            (std::vector<std::string>{"[Embedding] Batch embedding 4 texts with 10 workers..."}));
  ASSERT_EQ(vectors.size(), 4u);
  // Results follow input position, not finish order: slow at slot 0, t1 at 1, t2 at 2, and the
  // repeated t1 at 1 again.
  EXPECT_EQ(vectors[0]->at(0), 1.0);
  EXPECT_EQ(vectors[1]->at(1), 1.0);
  EXPECT_EQ(vectors[2]->at(2), 1.0);
  EXPECT_EQ(vectors[3]->at(1), 1.0);
}

TEST_F(EmbedTest, BatchResultsSayWhichEmbeddingsFailed) {
  auto c = client();
  // With 2 workers, the failed middle text gets a zero vector and ok false, and only the two
  // successes are cached.
  const auto results = c->embed_batch_checked({"t1", "down", "t3"}, 2);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].ok);
  EXPECT_FALSE(results[1].ok);
  EXPECT_EQ(results[1].vector->tolist(), Numbers(8, 0.0));
  EXPECT_TRUE(results[2].ok);
  EXPECT_EQ(c->cache_size(), 2u);
}

TEST_F(EmbedTest, BatchNeverRunsMoreThanMaxWorkersAtOnce) {
  auto c = client({.cache_embeddings = false});
  std::vector<std::string> texts;
  for (int i = 0; i < 12; ++i) texts.push_back("slow" + std::to_string(i));
  // Twelve replies, each 40 ms late, on 3 workers. At most 3 open requests shows the limit holds,
  // and at least 2 shows the requests did overlap.
  service.respond_with([](const testing::RecordedRequest&, std::size_t) {
    Reply reply = json_reply("[1]");
    reply.delay = 40ms;
    return reply;
  });
  EXPECT_EQ(c->embed_batch(texts, 3).size(), 12u);
  EXPECT_LE(service.max_in_flight(), 3);
  EXPECT_GE(service.max_in_flight(), 2);
}

TEST_F(EmbedTest, BatchRejectsFewerThanOneWorker) {
  auto c = client();
  common::LogCapture capture;
  // Zero workers is refused after the batch line is logged and before any request is made.
  EXPECT_THROW(c->embed_batch({"t1"}, 0), InvalidInputError);
  EXPECT_EQ(embedding_lines(capture),
            (std::vector<std::string>{"[Embedding] Batch embedding 1 texts with 0 workers..."}));
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(EmbedTest, BatchWorkersKeepTheirConnectionsFromOneBatchToTheNext) {
  auto c = client({.cache_embeddings = false});
  for (int batch = 0; batch < 5; ++batch) {
    // Five batches of 6 texts on 3 workers make 30 requests, yet the connection count stays small.
    ASSERT_EQ(c->embed_batch({"t1", "t2", "t3", "t4", "t5", "t6"}, 3).size(), 6u);
  }
  EXPECT_EQ(service.request_count(), 30u);
  // The caller and its two workers, each on one connection for all five batches.
  EXPECT_LE(service.connection_count(), 3u);
}

TEST_F(EmbedTest, BatchesFromSeveralThreadsAtOnceEachGetTheirOwnVectors) {
  auto c = client({.cache_embeddings = false});
  constexpr int CALLERS = 4;
  constexpr int TEXTS = 12;
  // The latch releases all four threads together, and they share one client. Caller k sends t(k)
  // through t(k+11), so its i-th vector must be hot at (k + i) % 8.
  std::latch start(CALLERS);
  std::vector<std::vector<double>> hot_slots(CALLERS);
  std::vector<std::thread> callers;
  for (int k = 0; k < CALLERS; ++k) {
    callers.emplace_back([&, k] {
      std::vector<std::string> texts;
      for (int i = 0; i < TEXTS; ++i) texts.push_back("t" + std::to_string(k + i));
      start.arrive_and_wait();
      for (const auto& vector : c->embed_batch(texts, 3)) {
        const Numbers numbers = vector->tolist();
        // max_element finds the hot slot, and its distance from the start is stored as a double to
        // compare with expected.
        hot_slots[k].push_back(std::max_element(numbers.begin(), numbers.end()) - numbers.begin());
      }
    });
  }
  for (auto& caller : callers) caller.join();
  for (int k = 0; k < CALLERS; ++k) {
    std::vector<double> expected;
    for (int i = 0; i < TEXTS; ++i) expected.push_back((k + i) % 8);
    EXPECT_EQ(hot_slots[k], expected) << "caller " << k;
  }
  EXPECT_EQ(service.request_count(), static_cast<std::size_t>(CALLERS * TEXTS));
}

// --- The process-wide client ---------------------------------------------------------------

class ProcessClientTest : public EmbedTest {
 protected:
  ProcessClientTest() {
    // Points the process-wide client at the fake service; the reset on both sides makes each test
    // build its own.
    env.set("REMOTE_EMBEDDING_URL", service.url("/embed"));
    reset_embedding_client();
  }
  ~ProcessClientTest() override { reset_embedding_client(); }
};

TEST_F(ProcessClientTest, FirstCallChoosesTheCacheDirectory) {
  // The first call fixes the folder; a later argument is ignored and the same pointer comes back.
  const auto first = get_embedding_client((dir.path() / "a").string());
  const auto second = get_embedding_client((dir.path() / "b").string());
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->cache_path(), dir.path() / "a");
  EXPECT_EQ(first->api_url(), service.url("/embed"));
}

TEST_F(ProcessClientTest, ResetLeavesHoldersWorking) {
  const auto first = get_embedding_client();
  // The reset empties the shared slot, but a holder's shared_ptr keeps the old client alive and
  // working.
  reset_embedding_client();
  const auto second = get_embedding_client();
  EXPECT_NE(first, second);
  EXPECT_EQ(first->embed("t3")->at(3), 1.0);
}

TEST_F(ProcessClientTest, ManyThreadsGetOneClient) {
  common::LogCapture capture;
  std::vector<std::shared_ptr<RemoteEmbeddingClient>> seen(16);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      seen[i] = get_embedding_client();
    });
  }
  go.store(true);
  for (auto& thread : threads) thread.join();
  // One distinct pointer and a single Dimension line show that just one client was built.
  EXPECT_EQ(std::set(seen.begin(), seen.end()).size(), 1u);
  const auto lines = embedding_lines(capture);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with("[Embedding] Dimension: "); }),
            1);
}

TEST_F(ProcessClientTest, FailedConstructionLeavesTheSlotEmpty) {
  env.set("REMOTE_EMBEDDING_DIMENSION", "many");
  // A throwing constructor leaves no client behind, so the next call builds again and reads the
  // new dimension.
  EXPECT_THROW(get_embedding_client(), InvalidInputError);
  env.set("REMOTE_EMBEDDING_DIMENSION", "8");
  EXPECT_EQ(get_embedding_client()->dimension(), 8);
}

TEST_F(ProcessClientTest, ModuleFunctionsUseTheProcessWideClient) {
  EXPECT_EQ(get_embedding("t2")->at(2), 1.0);
  EXPECT_TRUE(get_embeddings({}).empty());
  // Built without a cache directory by get_embedding; a later directory changes nothing.
  EXPECT_FALSE(get_embedding_client(dir.path().string())->cache_path().has_value());
  auto own = client();
  // A client passed in is used for that call. The test's own client still sends its requests to
  // the fake service.
  EXPECT_EQ(get_embeddings({"t1", "t4"}, std::shared_ptr<RemoteEmbeddingClient>(std::move(own))).size(), 2u);
}

}  // namespace
}  // namespace nurvex::embedding
