#include "host/embedding_prefetch.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coding/api/chunk_dictionaries.hpp"
#include "coding/api/coding_api.hpp"
#include "coding/builder/embedding_plan.hpp"
#include "common/errors.hpp"
#include "tests/coding/api/api_fixture.hpp"

namespace nurvex::host {
namespace {

using common::Json;
using Strings = std::vector<std::string>;

Strings sorted(Strings texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

// Files handed out one by one; file k (k > 0) only once the caller has stored file k - 1, so
// what the prefetcher knows when it takes a file does not depend on timing.
class StepSource {
 public:
  explicit StepSource(std::vector<Json> chunks) : chunks_(std::move(chunks)) {}

  PreparedFile operator()() {
    std::unique_lock lock(mutex_);
    const std::size_t k = handed_++;
    stored_changed_.wait(lock, [&] { return stored_ >= k; });
    PreparedFile file;
    file.chunks = chunks_.at(k);
    return file;
  }

  void stored_one() {
    {
      std::lock_guard guard(mutex_);
      ++stored_;
    }
    stored_changed_.notify_all();
  }

 private:
  const std::vector<Json> chunks_;
  std::mutex mutex_;
  std::condition_variable stored_changed_;
  std::size_t handed_ = 0;
  std::size_t stored_ = 0;
};

class EmbeddingPrefetchTest : public coding::api::testing::ApiTest {
 protected:
  // Python modules under src/, with their chunks as `nurvex index` prepares them.
  void write_modules(std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
      const std::string id = std::to_string(k);
      paths_.push_back("src/module_" + id + ".py");
      write(paths_.back(), "class Shape" + id + ":\n    def area(self):\n        return " + id +
                               "\n\n\ndef helper_" + id + "(x):\n    return x * " + id + "\n");
      chunks_.push_back(coding::api::detail::chunk_source_file(paths_.back(), "python",
                                                               coding::api::SourceReads::AnyFolder));
    }
  }

  // Stores every file as `nurvex index` does with prefetching; the service requests each
  // file's storing made.
  std::vector<std::size_t> store_prefetched(coding::api::CodingAPI& api) {
    StepSource source(chunks_);
    EmbeddingPrefetch prefetch(api.builder().embedding_client(),
                               coding::builder::EmbeddingPlan(api.builder(), "a"), paths_.size(),
                               [&source] { return source(); }, 2, 3);
    std::vector<std::size_t> requests;
    for (const auto& path : paths_) {
      const PreparedFile file = prefetch.next();
      const std::size_t before = service_.request_count();
      api.index_file("a", path, file.chunks);
      requests.push_back(service_.request_count() - before);
      source.stored_one();
    }
    return requests;
  }

  // The texts storing the files one by one, without prefetching, sends into a fresh root.
  Strings texts_without_prefetching() {
    embedding::reset_embedding_client();
    const std::size_t before = service_.request_count();
    coding::api::CodingAPI other("other-root");
    for (std::size_t k = 0; k < paths_.size(); ++k) other.index_file("a", paths_[k], chunks_[k]);
    const Strings all = embedded_texts();
    return Strings(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  }

  Strings paths_;
  std::vector<Json> chunks_;
};

TEST_F(EmbeddingPrefetchTest, EmbedsAheadOnceTheServiceAnsweredAndAsksNothingMore) {
  write_modules(5);
  const std::vector<std::size_t> requests = store_prefetched(api());
  // The first file is stored before the service has answered: storing embeds it. Every later
  // file finds its embeddings in the cache.
  EXPECT_GT(requests[0], 0u);
  for (std::size_t k = 1; k < requests.size(); ++k) EXPECT_EQ(requests[k], 0u) << "file " << k;
  const Strings prefetched = embedded_texts();
  EXPECT_EQ(sorted(prefetched), sorted(texts_without_prefetching()));
}

TEST_F(EmbeddingPrefetchTest, AServiceThatNeverAnswersGetsOnlyTheCallsOfStoring) {
  service_.respond_with([](const auto&, std::size_t) { return embedding::testing::json_reply("{}", 500); });
  write_modules(3);
  store_prefetched(api());
  const Strings prefetched = embedded_texts();
  EXPECT_EQ(sorted(prefetched), sorted(texts_without_prefetching()));
}

TEST_F(EmbeddingPrefetchTest, AFilesErrorIsThrownAtThatFileAndTheOthersStillCome) {
  write_modules(3);
  std::size_t handed = 0;
  EmbeddingPrefetch prefetch(api().builder().embedding_client(),
                             coding::builder::EmbeddingPlan(api().builder(), "a"), 3, [&] {
                               const std::size_t k = handed++;
                               if (k == 1) throw IoError("cannot hash module_1.py");
                               PreparedFile file;
                               file.chunks = chunks_[k];
                               return file;
                             });
  EXPECT_EQ(prefetch.next().chunks, chunks_[0]);
  EXPECT_THROW(prefetch.next(), IoError);
  EXPECT_EQ(prefetch.next().chunks, chunks_[2]);
}

TEST_F(EmbeddingPrefetchTest, StopsWithFilesNotTaken) {
  write_modules(4);
  std::size_t handed = 0;
  EmbeddingPrefetch prefetch(api().builder().embedding_client(),
                             coding::builder::EmbeddingPlan(api().builder(), "a"), 4, [&] {
                               PreparedFile file;
                               file.chunks = chunks_[handed++];
                               return file;
                             }, 1);
  EXPECT_EQ(prefetch.next().chunks, chunks_[0]);
  // Leaving the scope stops the worker, which waits for room for the next file.
}

}  // namespace
}  // namespace nurvex::host
