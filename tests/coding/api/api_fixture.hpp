#pragma once
// A coding API on a fresh root in a temporary folder, which is also the working directory, so
// relative paths name files under it. Its process-wide embedding client talks to a fake service
// on 127.0.0.1 that answers a unit vector and records every text it is asked to embed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "coding/api/coding_api.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/python.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "tests/embedding/fake_embedding_service.hpp"
#include "tests/embedding/test_support.hpp"

namespace nurvex::coding::api::testing {

namespace fs = std::filesystem;
using common::Json;

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.respond_with([](const embedding::testing::RecordedRequest&, std::size_t) {
      auto reply = embedding::testing::json_reply("[1.0, 0.0, 0.0]");
      reply.headers.emplace_back("Connection", "close");
      return reply;
    });
    environment_.set("REMOTE_EMBEDDING_URL", service_.url("/embed"));
    embedding::reset_embedding_client();
    previous_dir_ = fs::current_path();
    fs::current_path(temp_.path());
    api_ = std::make_unique<CodingAPI>("root");
  }

  void TearDown() override {
    api_.reset();
    embedding::reset_embedding_client();
    fs::current_path(previous_dir_);
  }

  CodingAPI& api() { return *api_; }

  // Writes a file under the working directory, making its folders.
  static void write(const std::string& path, const std::string& text) {
    const fs::path target(path);
    if (target.has_parent_path()) fs::create_directories(target.parent_path());
    common::write_file_atomic(target, text);
  }

  // Texts the embedding service was asked for so far.
  std::vector<std::string> embedded_texts() const {
    std::vector<std::string> texts;
    for (const auto& request : service_.requests()) {
      texts.push_back(common::get_string(common::parse_json(request.body), "inputs"));
    }
    return texts;
  }

  Json records(const std::string& agent = "a") {
    return api_->store()._load_agent_data(agent, "file_contexts");
  }

  // Number of vectors of the agent as a fresh vector store reads them from disk.
  std::size_t vectors_on_disk(const std::string& agent = "a") {
    vectors::CodingVectorStore fresh("root", api_->vector_store().embedding_client());
    return fresh._load_vectors(agent)->size();
  }

  bool has_vector(const std::string& hash_id, const std::string& agent = "a") {
    vectors::CodingVectorStore fresh("root", api_->vector_store().embedding_client());
    return fresh.get_vector(agent, hash_id) != nullptr;
  }

  embedding::testing::CleanEnvironment environment_;
  embedding::testing::TempDir temp_;
  embedding::testing::FakeEmbeddingService service_;
  fs::path previous_dir_;
  std::unique_ptr<CodingAPI> api_;
};

// A stored-chunk dictionary as a client might supply it.
inline Json chunk(const std::string& name, const std::string& type, const std::string& content,
                  long long start_line = 1) {
  Json c = Json::object();
  c["name"] = name;
  c["type"] = type;
  c["content"] = content;
  c["start_line"] = start_line;
  return c;
}

}  // namespace nurvex::coding::api::testing
