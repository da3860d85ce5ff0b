#pragma once
// A fresh coding root per test, with its two stores and a builder whose embedding client
// talks to a fake service on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "coding/builder/coding_memory_builder.hpp"
#include "fake_embedding_service.hpp"
#include "test_support.hpp"

namespace nurvex::coding::builder::testing {

namespace fs = std::filesystem;
using embedding::testing::FakeEmbeddingService;

inline std::shared_ptr<embedding::RemoteEmbeddingClient> client_for(const std::string& url,
                                                                     const std::string& key = "") {
  embedding::ClientSettings settings;
  settings.api_url = url;
  settings.api_key = key;
  settings.dimension = 3;
  settings.timeout = 5;
  settings.cache_embeddings = false;  // every embedding reaches the service, so it can be counted
  return std::make_shared<embedding::RemoteEmbeddingClient>(std::move(settings));
}

class BuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path() / "root";
    client_ = client_for(service_.url());
    store_ = std::make_unique<store::CodingContextStore>(root_.string());
    vector_store_ = std::make_unique<vectors::CodingVectorStore>(root_.string(), client_);
    builder_ = std::make_unique<CodingMemoryBuilder>(*store_, *vector_store_);
  }

  embedding::testing::CleanEnvironment environment_;
  embedding::testing::TempDir temp_;
  FakeEmbeddingService service_;
  fs::path root_;
  std::shared_ptr<embedding::RemoteEmbeddingClient> client_;
  std::unique_ptr<store::CodingContextStore> store_;
  std::unique_ptr<vectors::CodingVectorStore> vector_store_;
  std::unique_ptr<CodingMemoryBuilder> builder_;
};

}  // namespace nurvex::coding::builder::testing
