#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "builder_fixture.hpp"
#include "common/files.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/python.hpp"
#include "common/text.hpp"
#include "tests/support/nested_json.hpp"

namespace nurvex::coding::builder {
namespace {

using embedding::testing::json_reply;
using embedding::testing::RecordedRequest;
using embedding::testing::Reply;
using testing::BuilderTest;
using Strings = std::vector<std::string>;

constexpr const char* AGENT = "agent-1";
constexpr const char* FILE_PATH = "src/app.py";

class ProcessFileChunks : public BuilderTest {
 protected:
  void SetUp() override {
    BuilderTest::SetUp();
    // Texts holding "second" embed to [0, 1, 0], every other text to [1, 0, 0].
    service_.respond_with([](const RecordedRequest& request, std::size_t) {
      const Json body = common::parse_json(request.body);
      const std::string text = common::get_string(body, "inputs");
      return json_reply(common::contains(text, "second") ? "[0, 1, 0]" : "[1, 0, 0]");
    });
  }

  Json ingest(const Json& chunks) {
    return builder_->process_file_chunks(AGENT, FILE_PATH, chunks, "python");
  }

  Strings sent_texts() const {
    Strings texts;
    for (const auto& request : service_.requests()) {
      texts.push_back(common::get_string(common::parse_json(request.body), "inputs"));
    }
    return texts;
  }

  Json stored_chunks() {
    const Json contexts = store_->_load_agent_data(AGENT, "file_contexts");
    return contexts.at(0).at("chunks");
  }

  Json stored_context() { return store_->_load_agent_data(AGENT, "file_contexts").at(0); }

  // The vector as a fresh store reads it from disk; empty when there is none.
  std::vector<double> vector_on_disk(const std::string& hash_id) const {
    vectors::CodingVectorStore fresh(root_.string(), client_);
    const auto stored = fresh.get_vector(AGENT, hash_id);
    return stored ? *stored : std::vector<double>{};
  }

  Json registry() const {
    return common::parse_json(common::read_file_bytes(root_ / "chunks.json"));
  }

  static std::vector<std::string> builder_messages(const common::LogCapture& capture) {
    std::vector<std::string> messages;
    for (const auto& entry : capture.entries()) {
      if (entry.logger == "hestrel") messages.push_back(entry.message);
    }
    return messages;
  }
};

Json function_chunk(const std::string& hash_id, const std::string& name) {
  return {{"hash_id", hash_id},          {"content", "line:1 def " + name + "(): pass"},
          {"type", "function"},          {"name", name},
          {"start_line", 1},             {"end_line", 1}};
}

TEST_F(ProcessFileChunks, EmptyListStoresTheFileWithoutOtherCalls) {
  const Json receipt = ingest(Json::array());
  EXPECT_EQ(common::get_string(receipt, "message"), "File chunks stored. Count: 0");
  EXPECT_EQ(service_.request_count(), 0u);
  EXPECT_EQ(registry(), Json::object());
  EXPECT_EQ(stored_chunks(), Json::array());
}

TEST_F(ProcessFileChunks, StoredChunksGetTheirKeysLastInOrderAndLoseVector) {
  const Json chunks = {
      {{"content", "x = 1"}, {"vector", {0.5, 0.5}}, {"type", "block"}, {"name", "n"}},
      {{"hash_id", "h1"}, {"keywords", {"load"}}, {"name", "load"}},
  };
  const Json original = chunks;
  const Json receipt = ingest(chunks);

  EXPECT_EQ(common::get_string(receipt, "message"), "File chunks stored. Count: 2");
  EXPECT_EQ(chunks, original);
  const Json stored = stored_chunks();
  const std::string hash = common::sha256_hex("x = 1");
  EXPECT_EQ(stored.at(0).dump(),
            Json({{"content", "x = 1"}, {"type", "block"}, {"name", "n"}, {"keywords", {"block"}},
                  {"hash_id", hash}, {"embedding_id", hash}})
                .dump());
  EXPECT_EQ(stored.at(1).dump(),
            Json({{"hash_id", "h1"},
                  {"keywords", {"load"}},
                  {"name", "load"},
                  {"embedding_id", "h1"}})
                .dump());
  // The registry keeps the same records, in the same key order.
  EXPECT_EQ(registry().dump(), Json({{hash, stored.at(0)}, {"h1", stored.at(1)}}).dump());
  // The carried vector was not used: both chunks were embedded.
  EXPECT_EQ(service_.request_count(), 2u);
}

TEST_F(ProcessFileChunks, EmbedsNewChunksInOneBatchAndReusesStoredVectors) {
  const Json chunks = {function_chunk("h1", "load"), function_chunk("h2", "save")};
  ingest(chunks);

  const Json stored = stored_chunks();
  // The batch runs on several threads: requests may arrive in any order.
  Strings sent = sent_texts();
  Strings expected = {builder_->_prepare_embedding_text(stored.at(0)),
                      builder_->_prepare_embedding_text(stored.at(1))};
  std::sort(sent.begin(), sent.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(vector_on_disk("h1"), (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(vector_on_disk("h2"), (std::vector<double>{1, 0, 0}));
  const std::string registry_before = common::read_file_bytes(root_ / "chunks.json");

  ingest(chunks);
  EXPECT_EQ(service_.request_count(), 2u);  // nothing embedded again
  EXPECT_EQ(common::read_file_bytes(root_ / "chunks.json"), registry_before);
  EXPECT_EQ(common::get_int(stored_context(), "access_count"), 2);
}

TEST_F(ProcessFileChunks, MissingHashComesFromContentWhitespaceAside) {
  const Strings contents = {"a  b\n\tc", " a b c ", "a\u00a0b\u2003c\u3000", "a\x1c" "b c"};
  for (const auto& content : contents) {
    ingest(Json::array({{{"content", content}, {"hash_id", ""}}}));
    const Json chunk = stored_chunks().at(0);
    EXPECT_EQ(common::get_string(chunk, "hash_id"), common::sha256_hex("a b c")) << content;
    EXPECT_EQ(common::get_string(chunk, "embedding_id"), common::sha256_hex("a b c"));
  }
  ingest(Json::array({{{"content", " \n\t"}}}));
  EXPECT_EQ(common::get_string(stored_chunks().at(0), "hash_id"), common::sha256_hex(""));
}

TEST_F(ProcessFileChunks, ChunkWithoutHashOrContentIsEmbeddedButNotKept) {
  ingest(Json::array({{{"name", "orphan"}}}));
  EXPECT_EQ(service_.request_count(), 1u);
  EXPECT_EQ(stored_chunks().dump(), R"([{"name":"orphan","keywords":["orphan"]}])");
  EXPECT_EQ(registry(), Json::object());
  EXPECT_FALSE(std::filesystem::exists(vector_store_->_get_vectors_path(AGENT)));
}

TEST_F(ProcessFileChunks, RegistryVectorIsCopiedInsteadOfEmbedding) {
  common::write_file_atomic(
      root_ / "chunks.json",
      R"({"h1": {"hash_id": "h1", "vector": [0, 0, 1]},)"
      R"( "h2": {"hash_id": "h2", "vector": ["x"]}})");
  ingest(Json::array({function_chunk("h1", "load"), function_chunk("h2", "save")}));

  EXPECT_EQ(vector_on_disk("h1"), (std::vector<double>{0, 0, 1}));
  // An entry whose vector is no list of numbers cannot serve: that chunk is embedded. (The other
  // request learnt the size of the service's vectors, which the copied vector has.)
  EXPECT_EQ(service_.request_count(), 2u);
  EXPECT_EQ(vector_on_disk("h2"), (std::vector<double>{1, 0, 0}));
}

// After a switch to a model of another size, a stored or registered vector of the old size
// counts as missing: the chunk is embedded again and its vector replaced. While the service
// cannot say what its size is, stored vectors are kept as they are.
TEST_F(ProcessFileChunks, VectorsOfAnotherSizeThanTheServicesAreEmbeddedAgain) {
  vector_store_->add_vector_raw(AGENT, "h1", {0.6, 0.8});
  common::write_file_atomic(root_ / "chunks.json",
                            R"({"h2": {"hash_id": "h2", "vector": [0, 0, 0, 1, 0]}})");
  const Json chunks = Json::array({function_chunk("h1", "load"), function_chunk("h2", "save")});

  service_.script({json_reply("busy", 503)});
  ingest(chunks);
  EXPECT_EQ(service_.request_count(), 1u);
  EXPECT_EQ(vector_on_disk("h1"), (std::vector<double>{0.6, 0.8}));
  EXPECT_EQ(vector_on_disk("h2"), (std::vector<double>{0, 0, 0, 1, 0}));

  ingest(chunks);
  EXPECT_EQ(vector_on_disk("h1"), (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(vector_on_disk("h2"), (std::vector<double>{1, 0, 0}));
  const std::size_t calls = service_.request_count();
  ingest(chunks);
  EXPECT_EQ(service_.request_count(), calls);  // now they serve
}

TEST_F(ProcessFileChunks, SameHashTwiceKeepsTheLaterVector) {
  ingest(Json::array({function_chunk("h1", "first"), function_chunk("h1", "second")}));
  EXPECT_EQ(service_.request_count(), 2u);
  EXPECT_EQ(vector_on_disk("h1"), (std::vector<double>{0, 1, 0}));
  // The registry keeps the first chunk registered under an id.
  EXPECT_EQ(common::get_string(registry().at("h1"), "name"), "first");
}

// Null where readers of stored chunks take it as empty (texts they read in one form may not be
// null: see ChunksStoresCannotKeepAreRefusedBeforeAnythingIsWritten).
TEST_F(ProcessFileChunks, NullFieldsReadAsEmpty) {
  ingest(Json::array({{{"hash_id", "h1"},
                       {"type", "class"},
                       {"name", nullptr},
                       {"keywords", nullptr},
                       {"start_line", nullptr},
                       {"token_count", nullptr}}}));
  EXPECT_EQ(sent_texts(),
            Strings{"class\nRelated questions: What does the  class do? | How does  work?\n"
                    "Keywords: class"});
  EXPECT_EQ(stored_chunks().at(0).at("keywords"), Json::array({"class"}));
}

TEST_F(ProcessFileChunks, FailedEmbeddingsAreNotKeptAndComeBackLater) {
  service_.script({json_reply("busy", 503)});
  common::LogCapture capture;
  ingest(Json::array({function_chunk("h1", "load")}));

  EXPECT_EQ(builder_messages(capture), Strings{});
  EXPECT_TRUE(vector_on_disk("h1").empty());
  EXPECT_TRUE(registry().contains("h1"));
  EXPECT_EQ(stored_chunks().size(), 1u);

  ingest(Json::array({function_chunk("h1", "load")}));
  EXPECT_EQ(service_.request_count(), 2u);
  EXPECT_EQ(vector_on_disk("h1"), (std::vector<double>{1, 0, 0}));
}

// The caller answers for the vectors: a failed write of the new ones ends the call before the
// registry or the file is written, so a retry stores the whole file once.
TEST_F(ProcessFileChunks, FailedVectorWriteEndsTheCallBeforeTheFileIsStored) {
  // The vectors live under another root whose agents folder cannot be made.
  const auto blocked = temp_.path() / "blocked";
  std::filesystem::create_directories(blocked);
  common::write_file_atomic(blocked / "agents", "not a folder");
  vectors::CodingVectorStore vectors(blocked.string(), client_);
  CodingMemoryBuilder builder(*store_, vectors);
  common::LogCapture capture;
  EXPECT_THROW(
      builder.process_file_chunks(AGENT, FILE_PATH, Json::array({function_chunk("h1", "load")})),
      IoError);

  EXPECT_EQ(builder_messages(capture), Strings{});
  EXPECT_EQ(service_.request_count(), 1u);
  EXPECT_FALSE(registry().contains("h1"));
  EXPECT_EQ(store_->_load_agent_data(AGENT, "file_contexts"), Json::array());
}

TEST_F(ProcessFileChunks, FailedRegistryVectorCopyEndsTheCallBeforeEmbedding) {
  const auto blocked = temp_.path() / "blocked";
  std::filesystem::create_directories(blocked);
  common::write_file_atomic(blocked / "agents", "not a folder");
  vectors::CodingVectorStore vectors(blocked.string(), client_);
  CodingMemoryBuilder builder(*store_, vectors);
  common::write_file_atomic(root_ / "chunks.json",
                            R"({"h1": {"hash_id": "h1", "vector": [0, 0, 1]}})");
  // The size of the service's vectors is known: judging the registry's vector calls nothing.
  ASSERT_EQ(client_->probe_dimension(), 3);
  const std::size_t probed = service_.request_count();

  struct Case {
    const char* label;
    Json chunks;
  };
  const std::vector<Case> cases = {
      {"registry vector only", Json::array({function_chunk("h1", "load")})},
      {"registry vector and a new chunk",
       Json::array({function_chunk("h1", "load"), function_chunk("h2", "save")})},
  };
  for (const auto& c : cases) {
    common::LogCapture capture;
    EXPECT_THROW(builder.process_file_chunks(AGENT, FILE_PATH, c.chunks), IoError) << c.label;
    EXPECT_EQ(service_.request_count(), probed) << c.label;
    EXPECT_EQ(builder_messages(capture), Strings{}) << c.label;
    EXPECT_EQ(store_->_load_agent_data(AGENT, "file_contexts"), Json::array()) << c.label;
    EXPECT_FALSE(registry().contains("h2")) << c.label;
  }
}

// A chunk in a form the readers of stored chunks cannot use, or nested deeper than the agent
// file holds, is refused before anything is copied or written: no registry entry, no vector
// (not even one an earlier chunk would copy from the registry), no record, no embedding.
TEST_F(ProcessFileChunks, ChunksStoresCannotKeepAreRefusedBeforeAnythingIsWritten) {
  common::write_file_atomic(root_ / "chunks.json",
                            R"({"h0": {"hash_id": "h0", "vector": [0, 0, 1]}})");
  using tests::support::nested_lists;
  const auto bad = [](const char* member, Json value) {
    Json chunk = function_chunk("h1", "save");
    chunk[member] = std::move(value);
    return chunk;
  };
  struct Case {
    Json chunk;
    const char* expected;
  };
  std::vector<Case> cases;
  cases.push_back({bad("calls", "good.good"), "chunk 1: member \"calls\" is not a list"});
  cases.push_back(
      {bad("calls", Json::array({5})), "chunk 1: member \"calls\" item 0 is not a dictionary"});
  cases.push_back({bad("parameters", Json::array({"a"})),
                   "chunk 1: member \"parameters\" item 0 is not a dictionary"});
  cases.push_back({bad("content", nullptr), "chunk 1: member \"content\" is not text"});
  cases.push_back({bad("summary", nullptr), "chunk 1: member \"summary\" is not text"});
  cases.push_back({bad("name", nullptr), "chunk 1: member \"name\" is not text"});
  // The registry would hold this one; the agent file, one level deeper, would not.
  cases.push_back({bad("extra", nested_lists(997)),
                   "chunk 1: member \"extra\" is nested deeper than 996 levels"});
  cases.push_back({bad("extra", nested_lists(100000)),
                   "chunk 1: member \"extra\" is nested deeper than 996 levels"});

  for (auto& c : cases) {
    Json chunks = Json::array();
    chunks.push_back(function_chunk("h0", "load"));
    chunks.push_back(std::move(c.chunk));  // moved: a copy of the deepest one recurses too far
    try {
      ingest(chunks);
      ADD_FAILURE() << c.expected << ": stored";
    } catch (const InvalidInputError& error) {
      EXPECT_STREQ(error.what(), c.expected);
    }
    EXPECT_EQ(service_.request_count(), 0u) << c.expected;
    EXPECT_EQ(registry().size(), 1u) << c.expected;
    EXPECT_TRUE(vector_on_disk("h0").empty()) << c.expected;
    EXPECT_EQ(store_->_load_agent_data(AGENT, "file_contexts"), Json::array()) << c.expected;
  }
  // At the deepest nesting the agent file holds, the chunk is stored and read back.
  Json chunks = Json::array({bad("extra", nested_lists(996))});
  ingest(chunks);
  EXPECT_TRUE(common::json_deeper_than(stored_chunks().at(0).at("extra"), 995));
}

TEST_F(ProcessFileChunks, NonObjectChunkFailsBeforeAnythingIsStored) {
  EXPECT_THROW(ingest(Json::array({"text"})), InvalidInputError);
  EXPECT_EQ(service_.request_count(), 0u);
  EXPECT_EQ(store_->_load_agent_data(AGENT, "file_contexts"), Json::array());
}

}  // namespace
}  // namespace nurvex::coding::builder
