#include "embedding/remote_embedding_client.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "common/errors.hpp"
#include "common/excerpt.hpp"
#include "common/files.hpp"
#include "common/hash.hpp"
#include "common/store_folders.hpp"
#include "common/text.hpp"
#include "embedding/embedding_log.hpp"
#include "embedding/http_client.hpp"

namespace nurvex::embedding {

namespace {

// The variable's value when it is set and not empty.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> first_non_empty(const std::optional<std::string>& argument,
                                           std::initializer_list<const char*> variables) {
  if (argument && !argument->empty()) return argument;
  for (const char* name : variables) {
    if (auto value = env_text(name)) return value;
  }
  return std::nullopt;
}

// A whole number from 1 to MAX_DIMENSION: surrounding white space, an optional "+", then decimal
// digits of any script. Anything else would size every vector of a failed call wrongly.
long long parse_dimension(const std::string& text) {
  constexpr long long MAX = RemoteEmbeddingClient::MAX_DIMENSION;
  const auto invalid = [&]() {
    return InvalidInputError("invalid REMOTE_EMBEDDING_DIMENSION (not a whole number from 1 to " +
                             std::to_string(MAX) + "): '" + common::excerpt(text) + "'");
  };
  if (!common::is_valid_utf8(text)) throw invalid();
  const std::u32string digits = common::to_u32(common::strip_whitespace(text));
  std::size_t pos = 0;
  if (pos < digits.size() && digits[pos] == U'+') ++pos;
  if (pos == digits.size()) throw invalid();
  long long value = 0;
  for (; pos < digits.size(); ++pos) {
    const int digit = common::decimal_value(digits[pos]);
    if (digit < 0) throw invalid();
    value = value * 10 + digit;
    if (value > MAX) throw invalid();
  }
  if (value < 1) throw invalid();
  return value;
}

long long resolve_dimension(const std::optional<long long>& argument) {
  if (argument && *argument != 0) return *argument;
  if (auto text = env_text("REMOTE_EMBEDDING_DIMENSION")) return parse_dimension(*text);
  return RemoteEmbeddingClient::DEFAULT_DIMENSION;
}

}  // namespace

std::optional<std::string> configured_api_url() {
  return first_non_empty(std::nullopt,
                         {"REMOTE_EMBEDDING_URL", "EMBEDDING_API_URL", "VELMORANT_API_URL"});
}

RemoteEmbeddingClient::RemoteEmbeddingClient(ClientSettings settings)
    : cool_down_(std::chrono::seconds(std::max(settings.timeout, 1))) {
  announce_vector_form();
  api_url_ = settings.api_url && !settings.api_url->empty()
                 ? *settings.api_url
                 : configured_api_url().value_or(DEFAULT_API_URL);
  api_key_ = first_non_empty(settings.api_key, {"EMBEDDING_API_KEY", "VELMORANT_API_KEY"});
  if (!api_key_) {
    // Taken unchanged: set to empty it still means "no key".
    if (const char* token = std::getenv("HF_TOKEN")) api_key_ = std::string(token);
  }
  model_name_ = std::move(settings.model_name);
  dimension_ = resolve_dimension(settings.dimension);
  timeout_ = settings.timeout;
  cache_embeddings_ = settings.cache_embeddings;
  is_gradio_ = common::contains(api_url_, "gradio_api") || common::contains(api_url_, "/call/");
  never_sends_ = names_reserved_invalid_host(api_url_);
  if (settings.cache_path && !settings.cache_path->empty()) cache_path_ = *settings.cache_path;
  {
    common::MutexLock guard(lock_);
    saved_ = std::make_shared<common::FloatListTable>();
  }
  if (cache_path_) {
    // Nothing in the cache's folder is followed through a link: it may come from elsewhere.
    common::add_store_folder(*cache_path_);
    try {
      if (common::path_exists(cache_path_->string())) {
        // Temporary files of clients that died while saving are of no use to anyone.
        common::remove_dead_writers_temporaries(*cache_path_);
        common::MutexLock guard(lock_);
        load_cache();
      }
    } catch (const std::exception& error) {
      say(std::string("[Embedding] Failed to load cache: ") + error.what());
    }
  }
  say(std::string("[Embedding] Using ") + (is_gradio_ ? "Gradio" : "REST") + " API: " + api_url_);
  say("[Embedding] Dimension: " + std::to_string(dimension_.load()));
}

std::size_t RemoteEmbeddingClient::cache_size() const {
  common::MutexLock guard(lock_);
  return cache_size_locked();
}

std::string RemoteEmbeddingClient::get_cache_key(std::string_view text) {
  return common::sha256_hex(text).substr(0, 16);
}

Vector RemoteEmbeddingClient::embed(const std::string& text) { return embed_checked(text).vector; }

EmbeddingResult RemoteEmbeddingClient::embed_checked(const std::string& text) {
  std::string key;
  // A cached vector the service has not yet confirmed the size of: used only when it cannot say.
  Vector unconfirmed;
  if (cache_embeddings_) {
    key = get_cache_key(text);
    common::MutexLock guard(lock_);
    if (Vector cached = cached_locked(key)) {
      const long long answered = answered_dimension_.load();
      if (answered == static_cast<long long>(cached->size()) || (answered == 0 && never_sends_)) {
        return {std::move(cached), true};
      }
      // Of another size than the service's answers: passed over, and replaced below.
      if (answered == 0) unconfirmed = std::move(cached);
    }
  }
  CallOutcome outcome = call_unless_skipped(text);
  if (!outcome.ok) {
    if (unconfirmed) return {std::move(unconfirmed), true};
    return {std::move(outcome.vector), false};
  }
  // A failed call is never cached: the text is embedded again once the service is back.
  if (cache_embeddings_) {
    common::MutexLock guard(lock_);
    cache_answer_locked(key, outcome.vector);
  }
  return {std::move(outcome.vector), true};
}

RemoteEmbeddingClient::CallOutcome RemoteEmbeddingClient::call_unless_skipped(
    const std::string& text) {
  // While the service is skipped the call fails at once, said once for the whole cool-down.
  const auto admitted = cool_down_.admit();
  if (!admitted) return {zero_vector(), false, CallEnd::NotSent};
  // The service call runs without the lock, so other threads keep looking up and storing.
  CallOutcome outcome = call_api(text);
  cool_down_.record(outcome.end, *admitted);
  return outcome;
}

void RemoteEmbeddingClient::cache_answer_locked(const std::string& key, const Vector& vector) {
  if (const Vector cached = cached_locked(key); cached && cached->size() == vector->size()) return;
  unsaved_.insert_or_assign(key, vector);
  if (batch_.active()) {
    batch_unsaved_ = true;
    if (batch_.due()) {
      const auto started = common::BatchClock::Clock::now();
      save_cache_locked();
      batch_unsaved_ = false;
      batch_.flushed(started);
    }
  } else if (cache_size_locked() % CACHE_SAVE_STEP == 0) {
    save_cache_locked();
  }
}

std::optional<long long> RemoteEmbeddingClient::answered_dimension() const {
  const long long answered = answered_dimension_.load();
  if (answered == 0) return std::nullopt;
  return answered;
}

std::optional<long long> RemoteEmbeddingClient::probe_dimension() {
  if (const auto answered = answered_dimension()) return answered;
  if (never_sends_) return std::nullopt;
  // Any text does: only the size of the answer is wanted.
  if (!call_unless_skipped("dimension probe").ok) return std::nullopt;
  return answered_dimension();
}

std::vector<EmbeddingResult> RemoteEmbeddingClient::embed_batch_checked(
    const std::vector<std::string>& texts, int max_workers) {
  if (texts.empty()) return {};
  say_progress("[Embedding] Batch embedding " + std::to_string(texts.size()) + " texts with " +
      std::to_string(max_workers) + " workers...");
  if (max_workers < 1) throw InvalidInputError("max_workers must be greater than 0");

  std::vector<EmbeddingResult> results(texts.size());
  batch_pool_.run(texts.size(), static_cast<std::size_t>(max_workers),
                  [&](std::size_t i) { results[i] = embed_checked(texts[i]); });
  return results;
}

VectorBatch RemoteEmbeddingClient::embed_batch(const std::vector<std::string>& texts,
                                               int max_workers) {
  VectorBatch vectors;
  for (auto& result : embed_batch_checked(texts, max_workers)) {
    vectors.push_back(std::move(result.vector));
  }
  return stack_vectors(vectors);
}

double RemoteEmbeddingClient::cosine_similarity(const Vector& vec1, const Vector& vec2) {
  // Vectors of different sizes come from different models: no similarity between them means
  // anything.
  require_same_size(*vec1, *vec2);
  const double norm1 = vector_norm(vec1);
  const double norm2 = vector_norm(vec2);
  if (norm1 == 0.0 || norm2 == 0.0) return 0.0;
  return vector_dot(vec1, vec2) / (norm1 * norm2);
}

std::vector<double> RemoteEmbeddingClient::batch_cosine_similarity(const Vector& query_vec,
                                                                   const VectorBatch& doc_vecs) {
  if (doc_vecs.empty()) return {};
  for (const auto& doc : doc_vecs) require_same_size(*query_vec, *doc);
  if (vector_norm(query_vec) == 0.0) return std::vector<double>(doc_vecs.size(), 0.0);
  std::vector<double> scores;
  scores.reserve(doc_vecs.size());
  for (const auto& doc : doc_vecs) scores.push_back(cosine_similarity(query_vec, doc));
  return scores;
}

}  // namespace nurvex::embedding
