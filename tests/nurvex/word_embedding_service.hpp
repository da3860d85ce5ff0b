#pragma once
// A loopback embedding service whose vectors count words, so that texts sharing words are
// similar, with switches that make it fail; and an embedding client pointed at it.
#include <cctype>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "embedding/remote_embedding_client.hpp"
#include "fake_embedding_service.hpp"

namespace nurvex::tests::nurvex_support {

inline constexpr long long WORD_DIMENSION = 64;

// One slot per word (FNV-1a of the lower-cased ASCII word), plus a small constant so that no
// text maps to the zero vector.
inline std::vector<double> word_vector(const std::string& text,
                                       long long dimension = WORD_DIMENSION) {
  std::vector<double> vector(static_cast<std::size_t>(dimension), 0.0);
  vector[0] = 0.05;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    std::uint32_t hash = 2166136261u;
    for (const unsigned char c : word) hash = (hash ^ c) * 16777619u;
    vector[1 + hash % static_cast<std::uint32_t>(dimension - 1)] += 1.0;
    word.clear();
  };
  for (const unsigned char c : text) {
    if (std::isalnum(c)) {
      word += static_cast<char>(std::tolower(c));
    } else {
      flush();
    }
  }
  flush();
  return vector;
}

class WordEmbeddingService {
 public:
  explicit WordEmbeddingService(long long dimension = WORD_DIMENSION) : dimension_(dimension) {
    service_.respond_with([this](const embedding::testing::RecordedRequest& request,
                                 std::size_t) {
      const std::string text = nlohmann::json::parse(request.body).at("inputs");
      {
        std::lock_guard guard(mutex_);
        if (failing_ || (!fail_marker_.empty() && text.find(fail_marker_) != std::string::npos)) {
          return embedding::testing::json_reply("{\"error\": \"down\"}", 500);
        }
      }
      return embedding::testing::json_reply(nlohmann::json(word_vector(text, dimension_)).dump());
    });
  }

  // Every request fails while on.
  void set_failing(bool failing) {
    std::lock_guard guard(mutex_);
    failing_ = failing;
  }
  // Texts holding the marker fail; "" switches this off.
  void fail_texts_containing(std::string marker) {
    std::lock_guard guard(mutex_);
    fail_marker_ = std::move(marker);
  }

  std::string url() const { return service_.url("/embed"); }
  std::size_t request_count() const { return service_.request_count(); }

  // A client of its own (no cache), so tests never share embeddings.
  std::shared_ptr<embedding::RemoteEmbeddingClient> client() const {
    embedding::ClientSettings settings;
    settings.api_url = url();
    settings.api_key = "";
    settings.dimension = dimension_;
    settings.timeout = 5;
    settings.cache_embeddings = false;
    return std::make_shared<embedding::RemoteEmbeddingClient>(std::move(settings));
  }

 private:
  long long dimension_;
  embedding::testing::FakeEmbeddingService service_;
  std::mutex mutex_;
  bool failing_ = false;
  std::string fail_marker_;
};

}  // namespace nurvex::tests::nurvex_support
