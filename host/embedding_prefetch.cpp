#include "host/embedding_prefetch.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

namespace nurvex::host {

EmbeddingPrefetch::EmbeddingPrefetch(std::shared_ptr<embedding::RemoteEmbeddingClient> client,
                                     coding::builder::EmbeddingPlan plan, std::size_t files,
                                     Source source, std::size_t files_ahead, std::size_t parallel)
    : client_(std::move(client)),
      plan_(std::move(plan)),
      files_(files),
      source_(std::move(source)),
      files_ahead_(std::max<std::size_t>(1, files_ahead)),
      parallel_(std::max<std::size_t>(1, parallel)),
      cache_size_at_start_(client_ ? client_->cache_size() : 0),
      slots_(files_ahead_) {
  try {
    worker_ = std::thread([this] { work(); });
  } catch (const std::system_error&) {
    // No thread to be had (a process limit): next() takes each file from the source itself.
  }
}

EmbeddingPrefetch::~EmbeddingPrefetch() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  if (worker_.joinable()) worker_.join();
}

PreparedFile EmbeddingPrefetch::next() {
  if (!worker_.joinable()) return source_();
  std::unique_lock lock(mutex_);
  std::optional<Outcome>& slot = slots_[taken_ % slots_.size()];
  ready_.wait(lock, [&] { return slot.has_value(); });
  Outcome outcome = std::move(*slot);
  slot.reset();
  ++taken_;
  lock.unlock();
  room_.notify_one();
  if (outcome.error) std::rethrow_exception(outcome.error);
  return std::move(outcome.file);
}

bool EmbeddingPrefetch::service_answered() const {
  // The cache only grows by embeddings the service gave (or another process saved).
  return client_->cache_size() > cache_size_at_start_;
}

void EmbeddingPrefetch::embed(const PreparedFile& file) {
  if (!file.chunks || !client_ || !client_->cache_embeddings()) return;
  // Every file goes through the plan, prefetched or not: later files depend on its keys.
  std::vector<std::string> texts;
  try {
    texts = plan_.texts_to_embed(*file.chunks);
  } catch (const std::exception&) {
    return;  // storing the file meets the same fault and reports it
  }
  if (stopped_prefetching_ || texts.empty() || !service_answered()) return;
  std::atomic<bool> failed{false};
  pool_.run(texts.size(), parallel_, [&](std::size_t i) {
    if (!client_->embed_checked(texts[i]).ok) failed.store(true);
  });
  if (failed.load()) stopped_prefetching_ = true;
}

void EmbeddingPrefetch::work() {
  for (std::size_t n = 0; n < files_; ++n) {
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return stopping_ || n < taken_ + slots_.size(); });
      if (stopping_) return;
    }
    Outcome outcome;
    try {
      outcome.file = source_();
    } catch (...) {
      outcome.error = std::current_exception();
    }
    if (!outcome.error) {
      try {
        embed(outcome.file);
      } catch (const std::exception&) {
        stopped_prefetching_ = true;  // only a head start is lost: storing embeds the rest
      }
    }
    {
      // Into a slot that is there already: handing a file over allocates nothing, so it cannot
      // fail when memory runs out.
      std::lock_guard guard(mutex_);
      slots_[n % slots_.size()] = std::move(outcome);
    }
    ready_.notify_one();
  }
}

}  // namespace nurvex::host
