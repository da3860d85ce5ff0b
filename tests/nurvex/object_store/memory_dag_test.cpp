// MemoryDAG: persistence across instances, agents kept apart, staging, tamper detection,
// hostile input, and two processes committing to one chain.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/log.hpp"
#include "nurvex/object_store/memory_dag.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::object_store {
namespace {

namespace fs = std::filesystem;

// diff names entries by this metadata's file_path. That is why the diff lists below hold "a.py"
// and so on.
Json file_meta(const std::string& path) { return Json{{"file_path", path}, {"language", "python"}}; }

class MemoryDagTest : public ::testing::Test {
 protected:
  // The store lives under coding/.nurvex inside the temporary folder. The fixture does not create
  // it, and one test checks that reading alone does not.
  fs::path root() const { return temp_.path() / "coding" / ".nurvex"; }

  // Stages one entry per (path, content) and commits.
  std::string commit_files(MemoryDAG& dag, const std::vector<std::pair<std::string, std::string>>& files,
                           const std::string& message) {
    // Reset first so the commit holds exactly the given files, not anything staged earlier.
    dag.reset();
    for (const auto& [path, content] : files) {
      // Every entry gets the same type, importance and tags, so only content and path tell entries
      // apart in a diff.
      dag.add(content, "coding_context", 0.7, Json::array({"k"}), file_meta(path));
    }
    return dag.commit(message, "agent:a");
  }

  // Every file below the temporary folder, relative to it.
  std::set<std::string> all_files() const {
    // Lets a test check that no file was written outside coding/.nurvex.
    std::set<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(temp_.path())) {
      names.insert(fs::relative(item.path(), temp_.path()).string());
    }
    return names;
  }

  tests::support::TempDir temp_{"nurvex_dag"};
};

TEST_F(MemoryDagTest, ANewInstanceReadsBackLogExportAndDiff) {
  std::string first, second;
  {
    MemoryDAG dag(root().string());
    dag.set_agent("a");
    first = commit_files(dag, {{"a.py", "one"}, {"b.py", "two"}, {"c.py", "three"}}, "first");
    second = commit_files(dag, {{"a.py", "one"}, {"b.py", "TWO"}, {"d.py", "four"}}, "second");
  }
  MemoryDAG dag(root().string());
  dag.set_agent("a");

  const Json log = dag.log(10);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["sha"], second);
  EXPECT_EQ(log[0]["parent"], first);
  EXPECT_EQ(log[0]["message"], "second");
  EXPECT_EQ(log[0]["author"], "agent:a");
  EXPECT_EQ(log[0]["entry_count"], 3);
  EXPECT_TRUE(log[0]["timestamp"].is_string());
  EXPECT_EQ(log[1]["sha"], first);
  EXPECT_TRUE(log[1]["parent"].is_null());
  // A full sha is 64 characters. Shorter strings below are treated as prefixes.
  EXPECT_EQ(second.size(), 64u);

  const Json state = dag.export_state(first.substr(0, 8));
  EXPECT_EQ(state["sha"], first);
  EXPECT_EQ(state["message"], "first");
  ASSERT_EQ(state["entries"].size(), 3u);
  // Entries keep their staging order, so index 1 is b.py.
  EXPECT_EQ(state["entries"][1]["content"], "two");
  EXPECT_EQ(state["entries"][1]["memory_type"], "coding_context");
  EXPECT_EQ(state["entries"][1]["importance"], 0.7);
  EXPECT_EQ(state["entries"][1]["tags"], Json::array({"k"}));
  EXPECT_EQ(state["entries"][1]["metadata"], file_meta("b.py"));
  EXPECT_EQ(dag.export_state(first), state);

  // a.py has the same content in both commits, so it is unchanged. b.py went from "two" to "TWO",
  // so it is changed. c.py exists only in first and d.py only in second.
  const Json diff = dag.diff(first.substr(0, 8), second);
  EXPECT_EQ(diff["from"], first);
  EXPECT_EQ(diff["to"], second);
  EXPECT_EQ(diff["added"], Json::array({"d.py"}));
  EXPECT_EQ(diff["removed"], Json::array({"c.py"}));
  EXPECT_EQ(diff["changed"], Json::array({"b.py"}));
  EXPECT_EQ(diff["unchanged"], Json::array({"a.py"}));
  // Comparing a commit with itself reports every path as unchanged.
  const Json same = dag.diff(second, second);
  EXPECT_EQ(same["changed"], Json::array());
  EXPECT_EQ(same["unchanged"], Json::array({"a.py", "b.py", "d.py"}));
}

TEST_F(MemoryDagTest, LogLimitsAndEmptyCommits) {
  MemoryDAG dag(root().string());
  dag.set_agent("a");
  EXPECT_EQ(dag.log(10), Json::array());  // no history yet
  // Committing with nothing staged still creates a commit, one with an empty entries list.
  const std::string empty = dag.commit("nothing staged", "agent:a");
  EXPECT_EQ(dag.export_state(empty)["entries"], Json::array());
  commit_files(dag, {{"x.py", "x"}}, "two");
  commit_files(dag, {{"x.py", "x"}}, "three");
  // A zero or negative limit gives an empty list, not an error.
  EXPECT_EQ(dag.log(0), Json::array());
  EXPECT_EQ(dag.log(-5), Json::array());
  ASSERT_EQ(dag.log(1).size(), 1u);
  EXPECT_EQ(dag.log(1)[0]["message"], "three");
  // A limit above the history length returns all three commits: the empty one, "two" and "three".
  EXPECT_EQ(dag.log(100).size(), 3u);
}

TEST_F(MemoryDagTest, StagingKeepsDuplicatesAndResetDropsOnlyStagedEntries) {
  MemoryDAG dag(root().string());
  dag.set_agent("a");
  // Staging does not deduplicate, so two identical adds give two entries.
  dag.add("same", "t", 0.5, Json::array(), file_meta("a.py"));
  dag.add("same", "t", 0.5, Json::array(), file_meta("a.py"));
  const std::string kept = dag.commit("two equal entries", "me");
  EXPECT_EQ(dag.export_state(kept)["entries"].size(), 2u);

  dag.add("staged", "t", 0.5, Json::array(), file_meta("b.py"));
  // Reset drops only what is staged. The earlier commit keeps its two entries.
  dag.reset();
  const std::string after_reset = dag.commit("after reset", "me");
  EXPECT_EQ(dag.export_state(after_reset)["entries"], Json::array());
  EXPECT_EQ(dag.export_state(kept)["entries"].size(), 2u);
  EXPECT_EQ(dag.log(10).size(), 2u);
  // A commit consumes what was staged.
  dag.add("once", "t", 0.5, Json::array(), file_meta("c.py"));
  dag.commit("with one", "me");
  // A commit clears the staging area, so the next commit is empty.
  EXPECT_EQ(dag.export_state(dag.commit("empty again", "me"))["entries"].size(), 0u);
}

TEST_F(MemoryDagTest, AgentsKeepTheirOwnHistoriesAndStaging) {
  MemoryDAG dag(root().string());
  dag.set_agent("a");
  // Staging is kept per agent. This entry, staged for a, is absent from b's commit and is still
  // there when a commits.
  dag.add("for a", "t", 0.5, Json::array(), file_meta("a.py"));
  dag.set_agent("b");
  const std::string b_sha = dag.commit("b's", "agent:b");
  dag.set_agent("a");
  const std::string a_sha = dag.commit("a's", "agent:a");

  EXPECT_EQ(dag.export_state(a_sha)["entries"].size(), 1u);
  ASSERT_EQ(dag.log(10).size(), 1u);
  EXPECT_EQ(dag.log(10)[0]["sha"], a_sha);
  // Shas are resolved only within the selected agent's history, so b's commit is unknown to a.
  EXPECT_THROW(dag.export_state(b_sha), InvalidInputError);
  EXPECT_THROW(dag.diff(a_sha, b_sha), InvalidInputError);
  dag.set_agent("b");
  EXPECT_EQ(dag.export_state(b_sha)["entries"], Json::array());
  EXPECT_EQ(dag.log(10).size(), 1u);
  dag.set_agent("c");
  EXPECT_EQ(dag.log(10), Json::array());
}

TEST_F(MemoryDagTest, NothingIsTouchedBeforeUseAndAnAgentMustBeSelected) {
  MemoryDAG dag(root().string());
  // log and commit throw until an agent is selected.
  EXPECT_THROW(dag.log(5), InvalidInputError);
  EXPECT_THROW(dag.commit("m", "a"), InvalidInputError);
  dag.set_agent("a");
  EXPECT_EQ(dag.log(5), Json::array());
  EXPECT_THROW(dag.export_state("abcd"), InvalidInputError);
  // Neither the failed calls nor a log on an empty history created the store's folders.
  EXPECT_FALSE(fs::exists(root().parent_path()));
  // add requires a list of tags and an object for metadata. The first call breaks the tags rule
  // and the second breaks the metadata rule.
  EXPECT_THROW(dag.add("c", "t", 0.5, Json::object(), Json::object()), InvalidInputError);
  EXPECT_THROW(dag.add("c", "t", 0.5, Json::array(), Json::array()), InvalidInputError);
}

TEST_F(MemoryDagTest, PrefixesResolveOnlyWhenUniqueAndKnown) {
  MemoryDAG dag(root().string());
  dag.set_agent("a");
  std::vector<std::string> shas;
  // Seventeen shas: at least two share their first hex digit.
  for (int i = 0; i < 17; ++i) shas.push_back(dag.commit("c" + std::to_string(i), "me"));
  std::map<char, int> first_digits;
  for (const auto& sha : shas) ++first_digits[sha[0]];
  const auto shared = std::find_if(first_digits.begin(), first_digits.end(),
                                   [](const auto& item) { return item.second > 1; });
  ASSERT_NE(shared, first_digits.end());
  // A one-digit prefix that two commits share is refused rather than resolved to either of them.
  EXPECT_THROW(dag.export_state(std::string(1, shared->first)), InvalidInputError);
  EXPECT_EQ(dag.export_state(shas[3].substr(0, 12))["sha"], shas[3]);
  std::string upper = shas[5].substr(0, 10);
  // The prefix is upper-cased, and it must still resolve, so matching ignores hex case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(dag.export_state(upper)["sha"], shas[5]);
  // A well-formed sha that no commit has is refused too.
  EXPECT_THROW(dag.export_state(std::string(64, '0')), InvalidInputError);
}

TEST_F(MemoryDagTest, HostileShasAndAgentIdsStayInsideTheStore) {
  fs::create_directories(temp_.path() / "coding");
  MemoryDAG dag(root().string());
  // The agent ids include empty, dot-dot, slash, 10000-character, embedded-NUL and multi-byte ids.
  // Each must get its own one-commit history.
  const std::vector<std::string> agents = {"", "..", "../../x", "a/b", std::string(10000, 'z'),
                                           std::string("nul\0id", 6), "\xc3\xa9t\xc3\xa9"};
  for (const std::string& agent : agents) {
    dag.set_agent(agent);
    dag.add(agent, "t", 0.5, Json::array(), file_meta("f.py"));
    const std::string sha = dag.commit("m", "agent:" + agent);
    ASSERT_EQ(dag.log(5).size(), 1u);
    EXPECT_EQ(dag.export_state(sha)["entries"][0]["content"], agent);
  }
  // Malformed shas are all refused as input errors, in both export_state and diff. These include
  // path text, empty, non-hex, 65 characters, a slash and an embedded NUL.
  for (const std::string& sha : {std::string("../../x"), std::string(""), std::string("zz"),
                                 std::string(65, 'a'), std::string("ab/cd"), std::string("a\0b", 3)}) {
    EXPECT_THROW(dag.export_state(sha), InvalidInputError) << sha;
    EXPECT_THROW(dag.diff(sha, sha), InvalidInputError) << sha;
  }
  for (const std::string& name : all_files()) {
    EXPECT_TRUE(name == "coding" || name.rfind("coding/.nurvex", 0) == 0) << name;
  }
  std::size_t heads = 0;
  for (const auto& item : fs::directory_iterator(root() / "heads")) {
    const std::string name = item.path().filename().string();
    // A head file's name is 64 characters whatever the agent id is, optionally followed by
    // ".lock". No id's own text ever becomes a path.
    EXPECT_TRUE(name.size() == 64 || name == name.substr(0, 64) + ".lock") << name;
    heads += name.size() == 64;
  }
  // There is one head per agent: seven heads for the seven ids.
  EXPECT_EQ(heads, agents.size());
}

TEST_F(MemoryDagTest, AChangedByteInAnObjectIsDetected) {
  MemoryDAG dag(root().string());
  dag.set_agent("a");
  const std::string sha = commit_files(dag, {{"a.py", "content"}}, "m");
  const std::string entry = dag.export_state(sha)["entries"][0]["id"];
  auto flip_one_byte = [this](const std::string& id) {
    // An object lives at objects/<first two characters of its id>/<the rest>.
    const fs::path path = root() / "objects" / id.substr(0, 2) / id.substr(2);
    std::stringstream bytes;
    bytes << std::ifstream(path, std::ios::binary).rdbuf();
    std::string text = bytes.str();
    const auto at = text.find("content");
    ASSERT_NE(at, std::string::npos);
    text[at] = 'C';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  };
  flip_one_byte(entry);
  // Reading the damaged entry fails, but log still works because it reads only commit objects.
  EXPECT_THROW(dag.export_state(sha), CorruptFileError);
  EXPECT_THROW(dag.diff(sha, sha), CorruptFileError);
  EXPECT_EQ(dag.log(5).size(), 1u);  // the commit itself is intact

  // Committing the same entry again writes an intact copy.
  commit_files(dag, {{"a.py", "content"}}, "again");
  // The re-staged entry maps to the same object path, and writing it replaces the damaged file.
  // The old commit reads correctly again.
  EXPECT_EQ(dag.export_state(sha)["entries"][0]["content"], "content");
}

TEST_F(MemoryDagTest, ATamperedCommitOrHeadIsAnError) {
  MemoryDAG dag(root().string());
  dag.set_agent("a");
  const std::string sha = dag.commit("message", "me");
  const fs::path commit_path = root() / "objects" / sha.substr(0, 2) / sha.substr(2);
  std::stringstream bytes;
  bytes << std::ifstream(commit_path, std::ios::binary).rdbuf();
  std::string text = bytes.str();
  text[text.find("message")] = 'M';
  std::ofstream(commit_path, std::ios::binary | std::ios::trunc) << text;
  // Once a commit object is altered, log refuses it, and commit refuses to build on it.
  EXPECT_THROW(dag.log(5), CorruptFileError);
  EXPECT_THROW(dag.commit("on top", "me"), CorruptFileError);

  dag.set_agent("b");
  dag.commit("b", "me");
  for (const auto& item : fs::directory_iterator(root() / "heads")) {
    if (item.path().filename().string().size() == 64) {
      // Every 64-character head is overwritten with path text, so b's head is damaged too.
      std::ofstream(item.path(), std::ios::trunc) << "../../etc/passwd\n";
    }
  }
  // A head must hold a commit sha. Path text is reported as corruption, not followed.
  EXPECT_THROW(dag.log(5), CorruptFileError);
}

TEST_F(MemoryDagTest, ADamagedHeadIsKeptAsideAndTheNextCommitStartsANewChain) {
  MemoryDAG dag(root().string());
  dag.set_agent("a");
  dag.commit("first", "me");
  fs::path head;
  for (const auto& item : fs::directory_iterator(root() / "heads")) {
    if (item.path().filename().string().size() == 64) head = item.path();
  }
  std::ofstream(head, std::ios::trunc) << "not a sha\n";
  // Only log is called here, so the damaged head is still in place.
  EXPECT_THROW(dag.log(5), CorruptFileError);  // reading changes nothing

  common::LogCapture capture;
  // Unlike a damaged commit, which makes commit throw, a head that holds no sha is renamed to
  // <name>.corrupt-... and logged once. The new commit starts a chain with no parent.
  const std::string sha = dag.commit("second", "me");
  const Json log = dag.log(5);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["sha"], sha);
  EXPECT_EQ(log[0]["parent"], nullptr);
  std::vector<fs::path> kept;
  for (const auto& item : fs::directory_iterator(root() / "heads")) {
    if (item.path().filename().string().starts_with(head.filename().string() + ".corrupt-"))
      kept.push_back(item.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  std::stringstream bytes;
  bytes << std::ifstream(kept[0]).rdbuf();
  EXPECT_EQ(bytes.str(), "not a sha\n");
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.messages()[0],
            "snapshot head " + head.string() + " does not hold a commit sha; it is kept as " +
                kept[0].string() + " and the agent's next snapshot starts a new chain");
  // Once replaced, nothing more is kept.
  dag.commit("third", "me");
  EXPECT_EQ(dag.log(5).size(), 2u);
  // The third commit chains onto the second normally and logs nothing more.
  EXPECT_EQ(capture.messages().size(), 1u);
}

// An instance that swept the store at its first commit still clears what a writer killed later
// left: writing an object removes the dead writers' temporary files of its folder.
TEST_F(MemoryDagTest, WritingAnObjectRemovesWhatAKilledWriterLeftOfIt) {
  MemoryDAG dag(root().string());
  dag.set_agent("a");
  const std::string first = commit_files(dag, {{"a.py", "one"}, {"b.py", "two"}}, "first");

  // The child exits at once and is reaped, so its pid names a process that is known to be dead.
  const pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  // Each entry as a writer killed before its rename leaves it: under its temporary name only.
  std::set<std::string> left;
  for (const auto& item : fs::recursive_directory_iterator(root() / "objects")) {
    // The commit object is left in place so the log can still be read. Every entry object is
    // renamed to a temporary name that carries the dead pid.
    if (!item.is_regular_file() || item.path().filename() == first.substr(2)) continue;
    const fs::path temporary = item.path().parent_path() / ("." + item.path().filename().string() +
                                                            "." + std::to_string(dead) + "-9.tmp");
    fs::rename(item.path(), temporary);
    left.insert(temporary.string());
  }
  ASSERT_FALSE(left.empty());

  commit_files(dag, {{"a.py", "one"}, {"b.py", "two"}}, "again");
  for (const std::string& temporary : left) EXPECT_FALSE(fs::exists(temporary)) << temporary;
  // The newest commit's two entries read back from the rewritten objects.
  EXPECT_EQ(dag.export_state(dag.log(1)[0]["sha"].get<std::string>())["entries"].size(), 2u);
}

TEST_F(MemoryDagTest, TwoProcessesCommittingInTurnKeepOneChain) {
  constexpr int PER_PROCESS = 40;
  // The store folder exists before either child starts.
  fs::create_directories(root());
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int status = 0;
      try {
        MemoryDAG dag(root().string());
        dag.set_agent("shared");
        std::ofstream out(temp_.path() / ("shas" + std::to_string(p)));
        for (int i = 0; i < PER_PROCESS; ++i) {
          dag.add("p" + std::to_string(p), "t", 0.5, Json::array(), file_meta("f.py"));
          // Each child writes every sha it committed to its own file, so the parent can compare
          // them with the log.
          out << dag.commit("p" + std::to_string(p) + "-" + std::to_string(i), "me") << "\n";
        }
      } catch (...) {
        // Any exception makes the child exit with status 1, which fails the parent's check.
        status = 1;
      }
      // _exit ends the child without running atexit handlers or static destructors, so only the
      // parent finishes the test.
      _exit(status);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::set<std::string> committed;
  for (int p = 0; p < 2; ++p) {
    std::ifstream in(temp_.path() / ("shas" + std::to_string(p)));
    for (std::string line; std::getline(in, line);) committed.insert(line);
  }
  // 80 distinct shas mean no commit was lost or returned twice.
  EXPECT_EQ(committed.size(), 2u * PER_PROCESS);
  MemoryDAG dag(root().string());
  dag.set_agent("shared");
  const Json log = dag.log(1000);
  ASSERT_EQ(log.size(), 2u * PER_PROCESS);
  std::set<std::string> in_chain;
  for (std::size_t i = 0; i < log.size(); ++i) {
    in_chain.insert(log[i]["sha"].get<std::string>());
    // Each log entry's parent must be the next, older entry, and the oldest entry has none. The 80
    // commits form one chain with no fork.
    const Json expected_parent = i + 1 < log.size() ? log[i + 1]["sha"] : Json(nullptr);
    EXPECT_EQ(log[i]["parent"], expected_parent);
  }
  EXPECT_EQ(in_chain, committed);
}

}  // namespace
}  // namespace nurvex::object_store
