#include "coding/builder/coding_memory_builder.hpp"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coding/builder/chunk_fields.hpp"
#include "coding/chunking/chunk_format.hpp"
#include "coding/models/chunk_form.hpp"
#include "coding/models/chunk_key.hpp"
#include "coding/store/file_skeleton.hpp"
#include "coding/vectors/vector_fit.hpp"
#include "common/errors.hpp"
#include "common/log.hpp"
#include "common/python.hpp"

namespace nurvex::coding::builder {

namespace {

const common::Logger logger("hestrel");

using PendingVectors = std::vector<std::pair<std::string, vectors::StoredVector>>;

// A copy without "vector": a vector a chunk carries is never used nor stored. Ingestion may add
// "keywords", "hash_id" and "embedding_id".
Json working_copy(const Json& chunk) {
  if (!chunk.is_object()) throw InvalidInputError("a chunk must be an object");
  return models::without_vector(chunk, 3);
}

// A copy of the registry's vector for the key, or null when it has none that can serve (a
// "vector" that is a non-empty list of numbers; anything else and the chunk is embedded).
vectors::StoredVector registry_vector(const store::RegistryTable& registry,
                                      const std::string& hash_id) {
  if (!registry.has_vector(hash_id)) return nullptr;
  const std::shared_ptr<const Json> entry = registry.entry(hash_id);
  const Json& vector = *common::find_key(*entry, "vector");
  vectors::VectorList values;
  values.reserve(vector.size());
  for (const auto& element : vector) values.push_back(element.get<double>());
  return std::make_shared<const vectors::VectorList>(std::move(values));
}

}  // namespace

bool CodingMemoryBuilder::registry_entry_has_vector(const Json& entry) {
  return store::registry_entry_has_vector(entry);
}

Json CodingMemoryBuilder::prepared_chunk(const Json& chunk) {
  return prepared(working_copy(chunk));
}

Json CodingMemoryBuilder::prepared_chunk(Json&& chunk) {
  if (!chunk.is_object()) throw InvalidInputError("a chunk must be an object");
  Json chunk_data = std::move(chunk);
  chunk_data.erase("vector");
  // Room for the members ingestion adds: growing an object copies its members.
  auto& members = chunk_data.get_ref<Json::object_t&>();
  members.reserve(members.size() + 3);
  return prepared(std::move(chunk_data));
}

Json CodingMemoryBuilder::prepared(Json chunk_data) {
  _enrich_keywords(chunk_data);
  if (models::chunk_key(chunk_data).empty()) {
    const std::string content = detail::text_field(chunk_data, "content");
    if (!content.empty()) chunk_data["hash_id"] = chunking::chunk_hash_id(content);
  }
  return chunk_data;
}

CodingMemoryBuilder::CodingMemoryBuilder(
    store::CodingContextStore& store, vectors::CodingVectorStore& vector_store,
    std::shared_ptr<embedding::RemoteEmbeddingClient> embedding_client)
    : store_(store),
      vector_store_(vector_store),
      embedding_client_(embedding_client ? std::move(embedding_client)
                                         : vector_store.embedding_client()) {}

Json CodingMemoryBuilder::process_file_chunks(std::string_view agent_id,
                                              std::string_view file_path, const Json& chunks,
                                              std::string_view language,
                                              std::string_view session_id) {
  return ingest(agent_id, file_path, chunks, nullptr, language, session_id);
}

Json CodingMemoryBuilder::process_file_chunks(std::string_view agent_id, std::string_view file_path,
                                              Json&& chunks, std::string_view language,
                                              std::string_view session_id) {
  return ingest(agent_id, file_path, chunks, &chunks, language, session_id);
}

Json CodingMemoryBuilder::ingest(std::string_view agent_id, std::string_view file_path,
                                 const Json& chunks, Json* owned, std::string_view language,
                                 std::string_view session_id) {
  if (!chunks.is_array()) throw InvalidInputError("chunks must be a list");
  // Every chunk is refused or accepted before any is copied or anything is written: the
  // registry, the vectors and the agent file are written for the whole file or not at all.
  models::check_chunks(chunks, models::KeywordsForm::Supplied);

  Json enriched_chunks = Json::array();
  enriched_chunks.get_ref<Json::array_t&>().reserve(chunks.size());
  std::vector<std::string> chunks_to_embed;
  std::vector<std::size_t> embedding_indices;
  // Vectors copied from the registry, written once the chunks are read (failing to copy them
  // ends the call before anything is embedded); then the new embeddings, with one more write.
  PendingVectors pending;
  store::RegistrySnapshot registry;

  // Stored vectors count only with the size of the service's vectors, asked of the client once
  // the first stored vector is found (when the service has not answered yet, that costs a call).
  std::optional<std::optional<long long>> service_dimension;
  const auto fits = [&](std::size_t size) {
    if (size == 0) return false;
    if (!service_dimension) service_dimension = embedding_client_->probe_dimension();
    return vectors::vector_fits(size, *service_dimension);
  };

  const auto write_pending = [&] {
    if (!pending.empty()) vector_store_.add_held_vectors(agent_id, std::move(pending));
    pending.clear();
  };

  // Nothing writes the agent's vectors before the loop ends: one read serves every chunk. It is
  // let go before the vectors are written, which then need no copy of the table.
  vectors::VectorsSnapshot stored_vectors;
  try {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      // Chunks the caller gives up move into the file's record instead of being copied.
      Json chunk_data = owned ? prepared_chunk(std::move((*owned)[i])) : prepared_chunk(chunks[i]);
      const std::string hash_id = models::chunk_key(chunk_data);

      bool has_vector = false;
      if (!hash_id.empty()) {
        if (!stored_vectors) stored_vectors = vector_store_._load_vectors(agent_id);
        const std::optional<common::FloatList> stored = stored_vectors->find(hash_id);
        has_vector = stored && fits(stored->size);
        if (!has_vector) {
          // The builder adds nothing to the registry before step 3, so one read serves every
          // lookup of the call. A vector an earlier chunk copied is copied again, as a stored
          // one would have been found.
          if (!registry) registry = store_.load_registry();
          if (auto copied = registry_vector(*registry, hash_id); copied && fits(copied->size())) {
            pending.emplace_back(hash_id, std::move(copied));
            has_vector = true;
          }
        }
      }

      if (!has_vector) {
        std::string text = _prepare_embedding_text(chunk_data);
        if (!text.empty()) {
          chunks_to_embed.push_back(std::move(text));
          embedding_indices.push_back(i);
        }
      }
      if (!hash_id.empty()) {
        Json embedding_id = *common::find_key(chunk_data, "hash_id");
        chunk_data["embedding_id"] = std::move(embedding_id);
      }
      enriched_chunks.push_back(std::move(chunk_data));
    }
  } catch (...) {
    stored_vectors.reset();
    // Registry vectors found before the failure stay stored; the first error is the one raised.
    try {
      write_pending();
    } catch (...) {
    }
    throw;
  }
  stored_vectors.reset();
  write_pending();
  // Let go of the registry before it is changed below: in a write batch, a change to content
  // a reader still holds is made to a whole copy of it.
  registry.reset();

  if (!chunks_to_embed.empty()) {
    try {
      const auto results = embedding_client_->embed_batch_checked(chunks_to_embed);
      const std::size_t pairs = std::min(results.size(), embedding_indices.size());
      for (std::size_t k = 0; k < pairs; ++k) {
        // A failed call gives a stand-in zero vector: keep nothing, so the chunk is embedded
        // again by a later ingestion.
        if (!results[k].ok || !results[k].vector) continue;
        const std::string hash_id = models::chunk_key(enriched_chunks[embedding_indices[k]]);
        // The client's vector never changes: the store shares its elements instead of copying.
        const embedding::Vector& vector = results[k].vector;
        if (!hash_id.empty())
          pending.emplace_back(hash_id, vectors::StoredVector(vector, &vector->tolist()));
      }
    } catch (const std::exception& error) {
      logger.error(std::string("Batch embedding failed: ") + error.what());
    }
  }
  // The texts go before the file is stored, which for a large file holds its chunks twice.
  std::vector<std::string>().swap(chunks_to_embed);
  std::vector<std::size_t>().swap(embedding_indices);
  // A failed write of the new vectors ends the call before the registry and the file are
  // written: the caller answers with the error, and a retry stores the whole file.
  write_pending();

  // The skeleton is made before the registry's copies of the chunks: its builder's nodes and
  // forms, for a large file as large as the chunks, are gone before those copies are made.
  store::FileSkeleton skeleton = store::make_file_skeleton(enriched_chunks, file_path);

  // Every output chunk with a hash_id, whether or not its embedding succeeded.
  store_.cache_chunks(enriched_chunks);

  return store_.store_file_chunks(agent_id, file_path, std::move(enriched_chunks),
                                  std::move(skeleton), language, session_id);
}

}  // namespace nurvex::coding::builder
