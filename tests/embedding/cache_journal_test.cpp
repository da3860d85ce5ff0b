// The cache file saved through its journal: the same embeddings leave the same bytes as saves
// that write the file whole, and another client reads every saved entry from file and journal.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/journal.hpp"
#include "common/journaled_files.hpp"
#include "common/log.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "fake_embedding_service.hpp"
#include "test_support.hpp"

namespace nurvex::embedding {
namespace {

namespace fs = std::filesystem;
using testing::CleanEnvironment;
using testing::FakeEmbeddingService;
using testing::TempDir;

constexpr std::size_t DIMENSION = 4;
// Two saves of 100 entries each: the second goes to the journal of the file the first wrote.
constexpr std::size_t TEXTS = 2 * RemoteEmbeddingClient::CACHE_SAVE_STEP + 50;
constexpr std::size_t JOURNAL_FROM = 8192;

class CacheJournalTest : public ::testing::Test {
 protected:
  CacheJournalTest() {
    service_.respond_with([](const testing::RecordedRequest& request, std::size_t) {
      return testing::hashed_vector_reply(request.body, DIMENSION);
    });
  }
  ~CacheJournalTest() override { common::set_journal_whole_below_for_tests(0); }

  std::unique_ptr<RemoteEmbeddingClient> client(const fs::path& cache) {
    fs::create_directories(cache);
    return std::make_unique<RemoteEmbeddingClient>(
        ClientSettings{.api_url = service_.url("/embed"),
                       .dimension = static_cast<long long>(DIMENSION),
                       .cache_path = cache.string()});
  }
  static std::string text(std::size_t i) { return "def f" + std::to_string(i) + "(): pass"; }

  CleanEnvironment env_;
  TempDir dir_;
  FakeEmbeddingService service_;
  common::LogCapture quiet_;
};

TEST_F(CacheJournalTest, JournaledSavesFoldToTheBytesOfWholeSaves) {
  std::string whole_text;
  for (const bool through_journal : {false, true}) {
    SCOPED_TRACE(through_journal ? "through the journal" : "written whole");
    const fs::path cache = dir_.path() / (through_journal ? "journaled" : "whole");
    const fs::path file = cache / RemoteEmbeddingClient::CACHE_FILE_NAME;
    common::set_journal_whole_below_for_tests(through_journal ? JOURNAL_FROM : 0);
    auto writer = client(cache);
    std::vector<Vector> vectors;
    for (std::size_t i = 0; i < TEXTS; ++i) vectors.push_back(writer->embed(text(i)));
    EXPECT_EQ(fs::exists(common::journal_path(file)), through_journal);

    // Another process's client reads what the saves wrote: file and journal.
    const std::size_t requests = service_.request_count();
    auto reader = client(cache);
    EXPECT_EQ(reader->cache_size(), 2 * RemoteEmbeddingClient::CACHE_SAVE_STEP);
    for (std::size_t i = 0; i < reader->cache_size(); ++i) {
      EXPECT_EQ(reader->embed(text(i))->tolist(), vectors[i]->tolist()) << i;
    }
    // Only the first text went to the service: its answer tells the size that cached vectors
    // must have to serve.
    EXPECT_EQ(service_.request_count(), requests + 1);

    writer->save_cache();
    EXPECT_FALSE(fs::exists(common::journal_path(file)));
    const std::string saved = common::read_file_bytes(file);
    common::Json expected = common::Json::object();
    for (std::size_t i = 0; i < TEXTS; ++i) {
      expected[RemoteEmbeddingClient::get_cache_key(text(i))] = vectors[i]->tolist();
    }
    EXPECT_EQ(saved, common::dump_json(expected, common::JsonStyle::OneLine));
    if (through_journal) {
      EXPECT_EQ(saved, whole_text);
    } else {
      whole_text = saved;
    }
  }
}

// Two clients of one cache folder (two processes) take turns saving through the journal: every
// entry either saved is there for a third.
TEST_F(CacheJournalTest, ClientsSavingInTurnsLoseNothing) {
  const fs::path cache = dir_.path() / "shared";
  auto first = client(cache);
  auto second = client(cache);
  common::set_journal_whole_below_for_tests(JOURNAL_FROM);
  constexpr std::size_t STEP = RemoteEmbeddingClient::CACHE_SAVE_STEP;
  for (std::size_t round = 0; round < 4; ++round) {
    RemoteEmbeddingClient& saving = round % 2 == 0 ? *first : *second;
    for (std::size_t i = round * STEP; i < (round + 1) * STEP; ++i) saving.embed(text(i));
  }
  EXPECT_TRUE(fs::exists(common::journal_path(cache / RemoteEmbeddingClient::CACHE_FILE_NAME)));
  const std::size_t requests = service_.request_count();
  auto third = client(cache);
  EXPECT_EQ(third->cache_size(), 4 * STEP);
  for (std::size_t i = 0; i < 4 * STEP; ++i) third->embed(text(i));
  EXPECT_EQ(service_.request_count(), requests + 1);  // the first text, to learn the size
}

}  // namespace
}  // namespace nurvex::embedding
