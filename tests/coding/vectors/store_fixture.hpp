#pragma once
// A fresh coding root per test and an embedding client that points at a loopback port
// nobody listens on, so no test reaches the network.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <filesystem>
#include <memory>
#include <string>

#include "coding/vectors/coding_vector_store.hpp"
#include "common/files.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::coding::vectors::testing {

inline std::shared_ptr<embedding::RemoteEmbeddingClient> client_for(const std::string& url) {
  embedding::ClientSettings settings;
  settings.api_url = url;
  settings.api_key = "";
  settings.dimension = 2;
  settings.timeout = 5;
  settings.cache_embeddings = false;
  return std::make_shared<embedding::RemoteEmbeddingClient>(std::move(settings));
}

inline std::shared_ptr<embedding::RemoteEmbeddingClient> unreachable_client() {
  return client_for("http://127.0.0.1:1/embed");
}

// While alive, the process cannot write regular files beyond `bytes` (writes fail with EFBIG,
// as on a full disk): a write failure that needs no special file system, also for root.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previous_signal_)(int) = SIG_DFL;
};

class VectorStoreTest : public ::testing::Test {
 protected:
  CodingVectorStore make_store() const {
    return CodingVectorStore(root_.string(), unreachable_client());
  }

  static std::string read_text(const std::filesystem::path& path) {
    return common::read_file_bytes(path);
  }
  static void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    common::write_file_atomic(path, text);
  }

  tests::support::TempDir temp_dir_{"mirrane"};
  const std::filesystem::path temp_ = temp_dir_.path();
  const std::filesystem::path root_ = temp_ / "root";
};

}  // namespace nurvex::coding::vectors::testing
