// add_vector against a fake embedding service on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <thread>

#include "coding/vectors/coding_vector_store.hpp"
#include "common/log.hpp"
#include "tests/coding/vectors/store_fixture.hpp"

namespace nurvex::coding::vectors {
namespace {

namespace fs = std::filesystem;

// Fixture running an HTTP server on a free local port whose /embed endpoint answers every request
// with [3.0, 4.0].
class VectorStoreAddTest : public testing::VectorStoreTest {
 protected:
  void SetUp() override {
    VectorStoreTest::SetUp();
    server_.Post("/embed", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("[3.0, 4.0]", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // The server listens on its own thread. SetUp then polls every millisecond until it runs, so
    // no request arrives before it listens.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    // stop() has to come before join(), or the listening thread never returns.
    server_.stop();
    thread_.join();
    VectorStoreTest::TearDown();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/embed"; }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(VectorStoreAddTest, StoresTheEmbeddingAndReturnsIt) {
  CodingVectorStore store(root_.string(), testing::client_for(url()));
  // The stored vector is scaled to unit length: [3.0, 4.0] has length 5, giving [0.6, 0.8]. That
  // is also what the file holds.
  const StoredVector added = store.add_vector("a", "h", "def f(): pass");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(*added, (VectorList{0.6, 0.8}));
  EXPECT_EQ(*store.get_vector("a", "h"), *added);
  EXPECT_EQ(read_text(store._get_vectors_path("a")), R"({"h": [0.6, 0.8]})");
}

TEST_F(VectorStoreAddTest, FailuresAreLoggedAndStoreNothing) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string service;
    std::vector<std::string> messages;  // prefixes, in order
  } cases[] = {
      {"service down", [] {}, "http://127.0.0.1:1/embed",
       {"[CodingVectorStore] Failed to add vector for h: the embedding service gave no vector"}},
      {"directory cannot be made",
       [this] { write_text(root_ / "agents", "a file where the agents folder belongs"); }, url(),
       {"[CodingVectorStore] Failed to add vector for h: cannot create directory"}},
      {"file cannot be written",
       [this] { fs::create_directories(root_ / "agents" / "a" / "vectors.json" / "blocker"); },
       url(),
       {"[CodingVectorStore] Failed to load vectors: ",
        "[CodingVectorStore] Failed to save vectors: "}},
  };
  // Each case starts from an empty root. Port 1 has no service, and a plain file at agents blocks
  // directory creation. A directory at vectors.json makes both the load and the save fail, hence
  // two messages.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    c.arrange();
    CodingVectorStore store(root_.string(), testing::client_for(c.service));
    common::LogCapture capture;
    EXPECT_EQ(store.add_vector("a", "h", "text"), nullptr);
    std::vector<common::LogCapture::Entry> entries;
    for (const auto& entry : capture.entries()) {
      // Only entries of the mirrane logger are counted. rfind at position 0 below checks that each
      // message starts with its expected prefix.
      if (entry.logger == "mirrane") entries.push_back(entry);
    }
    ASSERT_EQ(entries.size(), c.messages.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].level, common::LogLevel::Error);
      EXPECT_EQ(entries[i].message.rfind(c.messages[i], 0), 0u) << entries[i].message;
    }
    // No failure leaves a vector in memory or a vectors file behind.
    EXPECT_EQ(store.get_vector("a", "h"), nullptr);
    EXPECT_FALSE(fs::is_regular_file(store._get_vectors_path("a")));
  }
}

}  // namespace
}  // namespace nurvex::coding::vectors
