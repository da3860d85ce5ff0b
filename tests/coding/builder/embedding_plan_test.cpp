#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "builder_fixture.hpp"
#include "coding/builder/embedding_plan.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/python.hpp"
#include "tests/support/nested_json.hpp"

namespace nurvex::coding::builder {
namespace {

using embedding::testing::unit_vector_reply;
using testing::BuilderTest;
using Strings = std::vector<std::string>;

constexpr const char* AGENT = "agent-1";

Json function_chunk(const std::string& hash_id, const std::string& name) {
  return {{"hash_id", hash_id}, {"content", "def " + name + "(): pass"}, {"type", "function"},
          {"name", name},       {"start_line", 1},                      {"end_line", 1}};
}

Strings sorted(Strings texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

class EmbeddingPlanTest : public BuilderTest {
 protected:
  void SetUp() override {
    BuilderTest::SetUp();
    service_.respond_with([](const auto&, std::size_t) { return unit_vector_reply(3); });
  }

  // What the service received from request number `from` on.
  Strings sent_since(std::size_t from) const {
    Strings texts;
    const auto requests = service_.requests();
    for (std::size_t n = from; n < requests.size(); ++n) {
      texts.push_back(common::get_string(common::parse_json(requests[n].body), "inputs"));
    }
    return texts;
  }
};

// The plan's texts for each file are exactly what ingesting the files in that order sends to
// the service: vectors stored or in the registry beforehand, keys met in earlier files, a key
// twice in one file, chunks without a key, an empty file.
TEST_F(EmbeddingPlanTest, TellsWhatIngestionWillEmbedFileByFile) {
  vector_store_->add_vector_raw(AGENT, "stored", {0, 0, 1});
  common::write_file_atomic(root_ / "chunks.json",
                            R"({"in-registry": {"hash_id": "in-registry", "vector": [0, 1, 0]},)"
                            R"( "bad-registry": {"hash_id": "bad-registry", "vector": ["x"]}})");
  // As `nurvex index` does: the size of the service's vectors is learnt before the plan is made.
  ASSERT_EQ(client_->probe_dimension(), 3);
  const std::size_t probed = service_.request_count();
  EmbeddingPlan plan(*builder_, AGENT, client_->answered_dimension());

  const std::vector<Json> files = {
      Json::array({function_chunk("fresh", "load"), function_chunk("stored", "save"),
                   function_chunk("in-registry", "open"), function_chunk("bad-registry", "close")}),
      Json::array({function_chunk("fresh", "load_again"), function_chunk("twice", "first"),
                   function_chunk("twice", "second"), Json{{"content", "x = 1"}, {"hash_id", ""}},
                   Json{{"name", "orphan"}}}),
      Json::array(),
      Json::array({function_chunk("twice", "third"), Json{{"name", "orphan"}},
                   function_chunk("new", "run")}),
  };
  std::size_t file_number = 0;
  for (const Json& chunks : files) {
    const Strings planned = plan.texts_to_embed(chunks);
    const std::size_t before = service_.request_count();
    builder_->process_file_chunks(AGENT, "file" + std::to_string(file_number) + ".py", chunks, "python");
    EXPECT_EQ(sorted(planned), sorted(sent_since(before))) << "file " << file_number;
    ++file_number;
  }
  // Not vacuous: fresh and bad-registry; twice (both), the keyed content chunk, the orphan;
  // nothing; the orphan and new.
  EXPECT_EQ(service_.request_count() - probed, 2u + 4u + 0u + 2u);
}

// A stored vector of another size than the service's is embedded by ingestion: the plan says so.
TEST_F(EmbeddingPlanTest, AStoredVectorOfAnotherSizeIsPlannedForEmbedding) {
  vector_store_->add_vector_raw(AGENT, "old", {0.6, 0.8});
  vector_store_->add_vector_raw(AGENT, "current", {0, 0, 1});
  EmbeddingPlan plan(*builder_, AGENT, 3);
  const Json chunks =
      Json::array({function_chunk("old", "load"), function_chunk("current", "save")});
  EXPECT_EQ(
      plan.texts_to_embed(chunks),
      Strings{builder_->_prepare_embedding_text(CodingMemoryBuilder::prepared_chunk(chunks[0]))});
}

TEST_F(EmbeddingPlanTest, RefusesWhatIngestionRefusesAndStaysAsItWas) {
  EmbeddingPlan plan(*builder_, AGENT);
  EXPECT_THROW(plan.texts_to_embed(Json::object()), InvalidInputError);
  EXPECT_THROW(plan.texts_to_embed(Json::array({function_chunk("k", "load"), 3})), InvalidInputError);
  Json bad_calls = function_chunk("k", "load");
  bad_calls["calls"] = "good.good";
  EXPECT_THROW(plan.texts_to_embed(Json::array({bad_calls})), InvalidInputError);
  // Refused before the chunk is copied: a copy recurses through every level.
  EXPECT_THROW(plan.texts_to_embed(tests::support::one_chunk_with(
                   function_chunk("k", "load"), "extra", tests::support::nested_lists(100000))),
               InvalidInputError);
  // The refused files' keys were not taken as given.
  EXPECT_EQ(plan.texts_to_embed(Json::array({function_chunk("k", "load")})).size(), 1u);
}

}  // namespace
}  // namespace nurvex::coding::builder
