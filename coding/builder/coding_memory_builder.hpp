#pragma once
// Ingestion of one source file's chunks: keyword enrichment, vector reuse, one batch embedding
// for the chunks still without a vector, the chunk registry and the file context.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "coding/store/coding_context_store.hpp"
#include "coding/vectors/coding_vector_store.hpp"
#include "common/json.hpp"
#include "embedding/remote_embedding_client.hpp"

namespace nurvex::coding::builder {

using common::Json;

class CodingMemoryBuilder {
 public:
  // Without a client the vector store's client is used. The stores must outlive the builder.
  CodingMemoryBuilder(store::CodingContextStore& store, vectors::CodingVectorStore& vector_store,
                      std::shared_ptr<embedding::RemoteEmbeddingClient> embedding_client = nullptr);

  CodingMemoryBuilder(const CodingMemoryBuilder&) = delete;
  CodingMemoryBuilder& operator=(const CodingMemoryBuilder&) = delete;

  store::CodingContextStore& store() const { return store_; }
  vectors::CodingVectorStore& vector_store() const { return vector_store_; }
  const std::shared_ptr<embedding::RemoteEmbeddingClient>& embedding_client() const {
    return embedding_client_;
  }

  // Ingests one file's chunks (the caller's records are not changed) and returns the store's
  // receipt {"file_path", "message"} unchanged. Chunks that cannot be stored as they are
  // (models::check_chunks) are refused before anything is written (InvalidInputError naming the
  // chunk and the member). A raising batch embedding is logged ("Batch embedding failed: ...")
  // and the file is stored all the same; embeddings the service failed to give are not kept, so
  // those chunks are embedded again by a later ingestion. A failed write of the vectors throws
  // (IoError naming the file and the cause) before the registry or the file is written. A stored
  // vector of another size than the service's answers counts as missing
  // (coding/vectors/vector_fit.hpp): the chunk is embedded again and its vector replaced.
  Json process_file_chunks(std::string_view agent_id, std::string_view file_path,
                           const Json& chunks, std::string_view language = "auto",
                           std::string_view session_id = "");
  // The same with chunks the caller gives up: they move into the file's record (a file of
  // hundreds of thousands of chunks is not held twice). What is left of them is unspecified.
  Json process_file_chunks(std::string_view agent_id, std::string_view file_path, Json&& chunks,
                           std::string_view language = "auto", std::string_view session_id = "");

  // Sets "keywords" of the chunk to its enriched list (existing keywords first, then inferred
  // terms in first-insertion order) and returns the same object. Throws InvalidInputError
  // for a value of the wrong kind; the chunk is then unchanged.
  static Json& _enrich_keywords(Json& chunk);

  // The text embedded for the chunk; empty when there is nothing to embed.
  std::string _prepare_embedding_text(const Json& chunk) const;

  // Up to five questions a developer might ask about the chunk.
  static std::vector<std::string> _generate_qa_hints(const Json& chunk);

  // The chunk as ingestion stores it: a copy without "vector", its keywords enriched, and a
  // "hash_id" from its content when it has none. Throws InvalidInputError for a non-object.
  // The chunk has passed models::check_chunk (the copy walks it recursively).
  static Json prepared_chunk(const Json& chunk);
  // The same, made of the chunk itself.
  static Json prepared_chunk(Json&& chunk);

  // Whether ingestion would copy this chunk registry entry's vector instead of embedding.
  static bool registry_entry_has_vector(const Json& entry);

 private:
  // `owned`, when given, is `chunks` itself, which ingestion may move from.
  Json ingest(std::string_view agent_id, std::string_view file_path, const Json& chunks,
              Json* owned, std::string_view language, std::string_view session_id);
  static Json prepared(Json chunk_data);

  store::CodingContextStore& store_;
  vectors::CodingVectorStore& vector_store_;
  std::shared_ptr<embedding::RemoteEmbeddingClient> embedding_client_;
};

}  // namespace nurvex::coding::builder
