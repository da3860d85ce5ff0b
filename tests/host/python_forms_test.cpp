// A Python file holding valid forms that the parser once refused (a parenthesised with item
// with a trailing comma, a starred string, "as" in a keyword pattern, "except *(E)", a line of
// only a backslash, a continuation line less indented than its block) is stored by its
// definitions, and a definition's name finds its chunk: through `nurvex index` and `nurvex
// search`, and through index_file and search_codebase over `nurvex serve`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/python.hpp"
#include "fake_embedding_service.hpp"
#include "serve_session.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::host {
namespace {

namespace fs = std::filesystem;
using common::Json;
using tests::support::ProgramResult;
using tests::support::ProgramRun;

// The fixture's definitions with their lines, as CPython's ast gives them.
struct Definition {
  const char* name;
  int start_line;
  int end_line;
};
const Definition DEFINITIONS[] = {
    {"reader_result", 12, 13},     {"spelled_letters", 19, 20}, {"real_part", 23, 26},
    {"value_error_group", 29, 33}, {"Joined.measure", 38, 39},  {"bracket_total", 42, 45},
};
// Every chunk of the fixture: one per definition and statement block.
constexpr int CHUNK_COUNT = 19;

class PythonFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(project_);
    fs::copy_file(VALID_FORMS_FIXTURE, project_ / "forms.py");
    service_.respond_with([](const embedding::testing::RecordedRequest& request, std::size_t) {
      return embedding::testing::hashed_vector_reply(request.body, 8);
    });
  }

  ProgramRun run_of(std::vector<std::string> args) const {
    ProgramRun run;
    run.working_dir = project_;
    run.args = std::move(args);
    run.env["REMOTE_EMBEDDING_URL"] = service_.url();
    return run;
  }

  // A search for a definition's name finds its chunk among the first hits (beside the chunk of
  // its body, whose name holds it too).
  static void expect_hit(const Json& result, const Definition& definition) {
    const Json& hits = common::get_array(result, "results");
    bool found = false;
    for (const Json& hit : hits) {
      const Json& chunk = common::get_object(hit, "chunk");
      found = found || (common::get_string(chunk, "name") == definition.name &&
                        chunk.at("start_line") == definition.start_line &&
                        chunk.at("end_line") == definition.end_line);
    }
    EXPECT_TRUE(found) << common::dump_json(hits, common::JsonStyle::OneLine);
  }

  tests::support::TempDir dir_{"nurvex-python-forms"};
  fs::path project_ = fs::weakly_canonical(dir_.path()) / "project";
  embedding::testing::FakeEmbeddingService service_;
};

TEST_F(PythonFormsTest, IndexAndSearchFindEachDefinition) {
  const ProgramResult index = tests::support::run_program(NURVEX_PROGRAM, run_of({"index"}));
  ASSERT_EQ(index.exit_code, 0) << index.err;
  for (const Definition& definition : DEFINITIONS) {
    SCOPED_TRACE(definition.name);
    const ProgramResult search = tests::support::run_program(
        NURVEX_PROGRAM, run_of({"search", definition.name, "-k", "5", "--json"}));
    ASSERT_EQ(search.exit_code, 0) << search.err;
    expect_hit(common::parse_json(search.out), definition);
  }
}

TEST_F(PythonFormsTest, IndexFileOverServeStoresEveryChunk) {
  std::vector<testing::ToolCall> calls = {
      {"index_file", {{"file_path", (project_ / "forms.py").string()}}}};
  for (const Definition& definition : DEFINITIONS) {
    calls.push_back({"search_codebase", {{"query", definition.name}, {"top_k", 5}}});
  }
  ProgramRun run = run_of({"serve"});
  run.input = testing::serve_input(calls);
  const auto answers = testing::tool_answers(tests::support::run_program(NURVEX_PROGRAM, run).out);
  ASSERT_EQ(answers.size(), calls.size());
  ASSERT_FALSE(answers[0].is_error) << answers[0].text;
  EXPECT_EQ(common::get_string(answers[0].result, "message"),
            "File chunks stored. Count: " + std::to_string(CHUNK_COUNT));
  for (std::size_t i = 1; i < answers.size(); ++i) {
    SCOPED_TRACE(DEFINITIONS[i - 1].name);
    ASSERT_FALSE(answers[i].is_error) << answers[i].text;
    expect_hit(answers[i].result, DEFINITIONS[i - 1]);
  }
}

}  // namespace
}  // namespace nurvex::host
