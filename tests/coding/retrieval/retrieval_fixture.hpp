#pragma once
// A coding root in a temporary directory with a retriever over it, embedding either through a
// port nobody listens on (every query vector is zeros) or through a fake service on 127.0.0.1
// that answers fixed vectors per text.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "coding/retrieval/coding_hybrid_retriever.hpp"
#include "common/json.hpp"
#include "tests/embedding/fake_embedding_service.hpp"
#include "tests/embedding/test_support.hpp"

namespace nurvex::coding::retrieval::testing {

using common::Json;
using Numbers = std::vector<double>;

class RetrievalFixture {
 public:
  // Without vectors the service is refused; with them, each text gets its vector (texts not
  // listed get the first listed one).
  explicit RetrievalFixture(std::map<std::string, Numbers> query_vectors = {}) {
    std::string url;
    if (query_vectors.empty()) {
      int closed_port = 0;
      {
        embedding::testing::FakeEmbeddingService gone;
        closed_port = gone.port();
      }
      url = "http://127.0.0.1:" + std::to_string(closed_port) + "/embed";
    } else {
      service_ = std::make_unique<embedding::testing::FakeEmbeddingService>();
      service_->respond_with([vectors = std::move(query_vectors)](
                                 const embedding::testing::RecordedRequest& request, std::size_t) {
        const std::string text = common::parse_json(request.body).at("inputs").get<std::string>();
        const auto it = vectors.find(text);
        const Numbers& vector = it == vectors.end() ? vectors.begin()->second : it->second;
        auto reply = embedding::testing::json_reply(
            common::dump_json(Json(vector), common::JsonStyle::OneLine));
        // The client keeps its connection per thread; closing it lets the service stop at once.
        reply.headers.emplace_back("Connection", "close");
        return reply;
      });
      url = service_->url("/embed");
    }
    client_ = std::make_shared<embedding::RemoteEmbeddingClient>(
        embedding::ClientSettings{.api_url = url, .dimension = 4, .timeout = 5});
    store_ = std::make_unique<store::CodingContextStore>((dir_.path() / "root").string());
    vectors_ = std::make_unique<vectors::CodingVectorStore>((dir_.path() / "root").string(), client_);
    retriever_ = std::make_unique<CodingHybridRetriever>(*store_, *vectors_);
  }

  CodingHybridRetriever& retriever() { return *retriever_; }
  store::CodingContextStore& store() { return *store_; }
  vectors::CodingVectorStore& vector_store() { return *vectors_; }
  const std::filesystem::path& root() const { return store_->root_path(); }

  // Writes the agent's file contexts as given: [{"file_path": ..., "chunks": [...]}, ...].
  void store_files(const std::string& agent_id, const Json& contexts) {
    store_->_save_agent_data(agent_id, "file_contexts", contexts);
  }
  void store_vector(const std::string& agent_id, const std::string& hash_id, const Numbers& v) {
    vectors_->add_vector_raw(agent_id, hash_id, v);
  }

 private:
  embedding::testing::CleanEnvironment env_;
  embedding::testing::TempDir dir_;
  std::unique_ptr<embedding::testing::FakeEmbeddingService> service_;
  std::shared_ptr<embedding::RemoteEmbeddingClient> client_;
  std::unique_ptr<store::CodingContextStore> store_;
  std::unique_ptr<vectors::CodingVectorStore> vectors_;
  std::unique_ptr<CodingHybridRetriever> retriever_;
};

}  // namespace nurvex::coding::retrieval::testing
