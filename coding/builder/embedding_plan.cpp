#include "coding/builder/embedding_plan.hpp"

#include "coding/models/chunk_form.hpp"
#include "coding/models/chunk_key.hpp"
#include "coding/vectors/vector_fit.hpp"
#include "common/errors.hpp"

namespace nurvex::coding::builder {

EmbeddingPlan::EmbeddingPlan(const CodingMemoryBuilder& builder, std::string_view agent_id,
                             std::optional<long long> service_dimension)
    : builder_(builder), service_dimension_(service_dimension) {
  initial_vectors_ = builder.vector_store()._load_vectors(agent_id);
}

void EmbeddingPlan::read_registry() {
  if (registry_read_) return;
  registry_read_ = true;
  for (std::string& key : builder_.store().load_registry()->keys_with_vectors()) {
    keys_.insert(std::move(key));
  }
}

std::vector<std::string> EmbeddingPlan::texts_to_embed(const Json& chunks) {
  if (!chunks.is_array()) throw InvalidInputError("chunks must be a list");
  // Checked first; the plan changes only once every chunk is prepared: chunks ingestion refuses
  // leave it as it was. One chunk is prepared at a time (a file of hundreds of thousands of
  // chunks is not copied whole).
  models::check_chunks(chunks, models::KeywordsForm::Supplied);
  read_registry();
  std::vector<std::string> texts;
  std::vector<std::string> keys;
  for (const Json& original : chunks) {
    const Json chunk = CodingMemoryBuilder::prepared_chunk(original);
    std::string key = models::chunk_key(chunk);
    // Two chunks of one file with one key are both embedded: neither has its vector before the
    // file's embeddings are stored.
    if (!key.empty()) {
      if (keys_.count(key) != 0) continue;
      if (const auto stored = initial_vectors_->find(key);
          stored && vectors::vector_fits(stored->size, service_dimension_)) {
        continue;
      }
      keys.push_back(std::move(key));
    }
    std::string text = builder_._prepare_embedding_text(chunk);
    if (!text.empty()) texts.push_back(std::move(text));
  }
  for (auto& key : keys) keys_.insert(std::move(key));
  return texts;
}

}  // namespace nurvex::coding::builder
