// gorsley run as a process in a scratch working directory: a clean run, a run over a data root
// left by an earlier run, and a run whose data root cannot be created.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "nurvex/api/local_api.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::checks {
namespace {

namespace fs = std::filesystem;
using tests::support::ProgramResult;
using tests::support::ProgramRun;
using tests::support::run_program;
using tests::support::TempDir;

// Each hit's score is the keyword index's, printed in full.
const std::string SEARCH_RUN = R"(Adding test memories...
============================================================
Search Tests
============================================================

1. Query: 'What does user love to have in morning?'
   Results: 1
   - I love coffee in the morning... (score: 2.096767688710959)

2. Query: 'coffee morning'
   Results: 1
   - I love coffee in the morning... (score: 2.411455747544435)

3. Query: 'What is the user building?'
   Results: 1
   - Maya is building an AI context storage system call... (score: 2.669424316748706)

4. Query: 'Python programming'
   Results: 1
   - User prefers Python over JavaScript for backend de... (score: 1.9857299418469279)

5. Query: 'favorite color'
   Results: 1
   - The user's favorite color is blue... (score: 2.411455747544435)

============================================================
Search tests complete!
)";

class Gorsley : public ::testing::Test {
 protected:
  ProgramResult run(const fs::path& working_dir) {
    ProgramRun run;
    run.working_dir = working_dir;
    return run_program(GORSLEY_PROGRAM, run);
  }
  fs::path data_root() const { return work_.path() / ".nurvex_search_test"; }

  TempDir work_{"gorsley"};
};

TEST_F(Gorsley, StoresSearchesAndRemovesItsDataRoot) {
  const auto result = run(work_.path());
  EXPECT_EQ(result.out, SEARCH_RUN);
  // Its report is standard output alone: it makes no vector, so nothing speaks of their form.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(fs::exists(data_root()));
}

TEST_F(Gorsley, StartsFromAnEmptyDataRoot) {
  {
    // What an earlier run that stopped early could have left: memories that match every query.
    api::LocalAPI left_over(data_root().string());
    left_over.add_memory(
        "test", common::Json::array({{{"lossless_restatement",
                                       "coffee morning building Python favorite color"}}}));
  }
  std::ofstream(data_root() / "stray.txt") << "left behind";
  const auto result = run(work_.path());
  EXPECT_EQ(result.out, SEARCH_RUN);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(fs::exists(data_root()));
}

TEST_F(Gorsley, FailsWithoutOutputWhenItsDataRootCannotBeCreated) {
  // Nothing can be created under /proc.
  const auto result = run("/proc");
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("gorsley: nurvex::IoError: cannot create the data root "
                            "./.nurvex_search_test: No such file or directory\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.exit_code, 1);
}

}  // namespace
}  // namespace nurvex::checks
