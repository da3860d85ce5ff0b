// Vectors changed through the journal of vectors.json: the bytes after a fold, what other
// stores and processes see, and writers killed in the middle of a change.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/journal.hpp"
#include "common/journaled_files.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/write_batch.hpp"
#include "tests/coding/vectors/store_fixture.hpp"

namespace nurvex::coding::vectors {
namespace {

namespace fs = std::filesystem;
using common::Json;
using Content = std::vector<std::pair<std::string, VectorList>>;
using namespace std::chrono_literals;

constexpr const char* AGENT = "agent";
constexpr std::size_t DIMENSION = 8;

VectorList vector_of(int seed) {
  VectorList values;
  for (std::size_t i = 0; i < DIMENSION; ++i) values.push_back(1.0 / (seed + 3 + i) - 0.25);
  return values;
}

Content contents(const VectorsSnapshot& table) {
  Content out;
  table->for_each([&](std::string_view name, const common::FloatList& list) {
    out.emplace_back(std::string(name), VectorList(list.data, list.data + list.size));
  });
  return out;
}

std::string text_of(const Content& content) {
  Json object = Json::object();
  for (const auto& [name, list] : content) object[name] = list;
  return common::dump_json(object, common::JsonStyle::OneLine);
}

void put(Content& content, const std::string& name, const VectorList& list) {
  for (auto& item : content) {
    if (item.first == name) {
      item.second = list;
      return;
    }
  }
  content.emplace_back(name, list);
}

void erase(Content& content, const std::string& name) {
  std::erase_if(content, [&](const auto& item) { return item.first == name; });
}

// A call of the store and what it does to the content.
struct Call {
  std::function<void(CodingVectorStore&)> on_store;
  std::function<void(Content&)> on_content;
};

std::vector<Call> calls() {
  std::vector<Call> all;
  for (int i = 0; i < 40; ++i) {
    const std::string id = "h" + std::to_string(i % 13);
    switch (i % 5) {
      case 0:
      case 1:
        all.push_back({[=](CodingVectorStore& s) { s.add_vector_raw(AGENT, id, vector_of(i)); },
                       [=](Content& c) { put(c, id, vector_of(i)); }});
        break;
      case 2:
        all.push_back({[=](CodingVectorStore& s) {
                         s.add_vectors_raw(AGENT, {{id, vector_of(1000 + i)}, {"many" + id, {}}});
                       },
                       [=](Content& c) {
                         put(c, id, vector_of(1000 + i));
                         put(c, "many" + id, {});
                       }});
        break;
      case 3:
        all.push_back({[=](CodingVectorStore& s) { s.delete_vector(AGENT, id); },
                       [=](Content& c) { erase(c, id); }});
        break;
      default:
        all.push_back({[=](CodingVectorStore& s) {
                         s.delete_vectors(AGENT, {"many" + id, "absent", id});
                       },
                       [=](Content& c) {
                         erase(c, "many" + id);
                         erase(c, id);
                       }});
    }
  }
  return all;
}

// Files of the seed take journal entries from this size on; a dozen fit before a fold.
constexpr std::size_t JOURNAL_FROM = 2048;

class JournaledVectorsTest : public testing::VectorStoreTest {
 protected:
  ~JournaledVectorsTest() override { common::set_journal_whole_below_for_tests(0); }

  // 40 vectors written whole.
  Content seed(CodingVectorStore& store) const {
    Content content;
    AgentVectors vectors;
    for (int i = 0; i < 40; ++i) {
      const std::string id = "seed" + std::to_string(i);
      vectors.insert({id, std::make_shared<const VectorList>(vector_of(100 + i))});
      content.emplace_back(id, vector_of(100 + i));
    }
    store._save_vectors(AGENT, vectors);
    return content;
  }
  fs::path file(const fs::path& root) const {
    return CodingVectorStore(root.string(), testing::unreachable_client())._get_vectors_path(AGENT);
  }
  Content fresh_view(const fs::path& root) const {
    return contents(
        CodingVectorStore(root.string(), testing::unreachable_client())._load_vectors(AGENT));
  }
};

// The same calls on two roots, one through the journal and one writing the file whole each time:
// at every step a store of another process reads the same content from both, and after the
// journal is folded the files are byte for byte the same.
TEST_F(JournaledVectorsTest, JournaledCallsFoldToTheBytesOfWholeWrites) {
  const fs::path journaled = temp_ / "journaled";
  const fs::path whole = temp_ / "whole";
  CodingVectorStore through_journal(journaled.string(), testing::unreachable_client());
  CodingVectorStore written_whole(whole.string(), testing::unreachable_client());
  Content model = seed(through_journal);
  seed(written_whole);
  const std::string seeded = read_text(file(journaled));
  std::size_t appended = 0;
  for (const Call& call : calls()) {
    common::set_journal_whole_below_for_tests(JOURNAL_FROM);
    call.on_store(through_journal);
    appended += read_text(file(journaled)) == seeded ? 1 : 0;
    common::set_journal_whole_below_for_tests(0);
    call.on_store(written_whole);
    call.on_content(model);
    EXPECT_EQ(contents(through_journal._load_vectors(AGENT)), model);
    EXPECT_EQ(fresh_view(journaled), model);
    EXPECT_EQ(fresh_view(whole), model);
  }
  EXPECT_GT(appended, 5u);
  // The last call folds the journal.
  for (CodingVectorStore* store : {&through_journal, &written_whole}) {
    store->add_vector_raw(AGENT, "last", {1.0});
  }
  put(model, "last", {1.0});
  EXPECT_FALSE(fs::exists(common::journal_path(file(journaled))));
  EXPECT_EQ(read_text(file(journaled)), text_of(model));
  EXPECT_EQ(read_text(file(journaled)), read_text(file(whole)));
}

// Two stores of one root (two processes) take turns through the journal; a third store in a
// write batch meanwhile keeps its changes until its commit, which keeps theirs too.
TEST_F(JournaledVectorsTest, StoresSharingTheJournalLoseNothing) {
  CodingVectorStore first = make_store(), second = make_store(), batched = make_store();
  Content model = seed(first);
  common::set_journal_whole_below_for_tests(JOURNAL_FROM);
  std::optional<common::WriteBatch> batch;
  batch.emplace(std::vector<common::BatchWriter*>{&batched}, 1h);
  Content batch_changes;
  const std::vector<Call> all = calls();
  for (std::size_t i = 0; i < all.size(); ++i) {
    all[i].on_store(i % 2 == 0 ? first : second);
    all[i].on_content(model);
    const std::string id = "batched" + std::to_string(i);
    batched.add_vector_raw(AGENT, id, vector_of(static_cast<int>(i)));
    batch_changes.emplace_back(id, vector_of(static_cast<int>(i)));
    EXPECT_EQ(contents(first._load_vectors(AGENT)), model);
    EXPECT_EQ(contents(second._load_vectors(AGENT)), model);
  }
  batch->commit();
  for (const auto& [id, list] : batch_changes) put(model, id, list);
  EXPECT_EQ(fresh_view(root_), model);
  EXPECT_EQ(contents(first._load_vectors(AGENT)), model);
}

// An append cut short (the disk full) fails that call alone: no reader sees its change, and the
// next append writes a journal without the cut entry.
TEST_F(JournaledVectorsTest, AnAppendCutShortChangesNothingAndTheNextOneWrites) {
  common::LogCapture quiet;
  CodingVectorStore store = make_store();
  Content model = seed(store);
  common::set_journal_whole_below_for_tests(JOURNAL_FROM);
  store.add_vector_raw(AGENT, "first", vector_of(1));
  put(model, "first", vector_of(1));
  const fs::path journal = common::journal_path(file(root_));
  ASSERT_TRUE(fs::exists(journal));
  {
    testing::FileSizeLimit full(fs::file_size(journal) + 20);
    store.add_vector_raw(AGENT, "failed", vector_of(2));
  }
  EXPECT_GT(fs::file_size(journal),
            common::read_journal(journal, *common::regular_file_identity(file(root_)))->end);
  EXPECT_EQ(store.get_vector(AGENT, "failed"), nullptr);
  EXPECT_EQ(fresh_view(root_), model);

  store.add_vector_raw(AGENT, "next", vector_of(3));
  put(model, "next", vector_of(3));
  EXPECT_EQ(contents(store._load_vectors(AGENT)), model);
  EXPECT_EQ(fresh_view(root_), model);
  EXPECT_EQ(fs::file_size(journal),
            common::read_journal(journal, *common::regular_file_identity(file(root_)))->end);
}

// Reads the acknowledgements a writer sent before it died.
std::vector<int> acknowledgements(int fd, std::size_t wait_for, pid_t writer,
                                  std::chrono::microseconds then) {
  std::vector<int> acked;
  int value = 0;
  while (read(fd, &value, sizeof value) == sizeof value) {
    acked.push_back(value);
    if (acked.size() == wait_for) {
      std::this_thread::sleep_for(then);
      kill(writer, SIGKILL);
    }
  }
  return acked;
}

// Writers killed at random moments, while appending to the journal or while folding it (a large
// change of a file written whole): a store opened afterwards holds every acknowledged change,
// and vectors.json always parses.
TEST_F(JournaledVectorsTest, AWriterKilledMidChangeLosesNothingAcknowledged) {
  common::LogCapture quiet;
  CodingVectorStore seeding = make_store();
  // Large enough that writing it whole takes a while.
  AgentVectors large;
  for (int i = 0; i < 3000; ++i) {
    large.insert(
        {"big" + std::to_string(i), std::make_shared<const VectorList>(32, 1.0 / (i + 7))});
  }
  seeding._save_vectors(AGENT, large);

  std::mt19937 random(7);  // fixed: the same kill points on every run
  std::map<std::string, VectorList> acknowledged;
  for (int round = 0; round < 8; ++round) {
    const bool folding = round % 2 == 1;
    SCOPED_TRACE(round);
    // Below the file's size, changes go to the journal; the default writes this file whole.
    common::set_journal_whole_below_for_tests(folding ? 0 : JOURNAL_FROM);
    const auto id_of = [round](int i) {
      return "r" + std::to_string(round) + "_" + std::to_string(i);
    };
    int acks[2];
    ASSERT_EQ(pipe(acks), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      close(acks[0]);
      try {
        CodingVectorStore store = make_store();
        for (int i = 0;; ++i) {
          store.add_vector_raw(AGENT, id_of(i), vector_of(i));
          if (write(acks[1], &i, sizeof i) != sizeof i) _exit(1);
        }
      } catch (...) {
        _exit(1);
      }
    }
    close(acks[1]);
    const std::size_t wait_for = folding ? 1 + random() % 3 : 1 + random() % 30;
    const std::chrono::microseconds then(random() % (folding ? 30000 : 3000));
    const std::vector<int> acked = acknowledgements(acks[0], wait_for, writer, then);
    close(acks[0]);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_GE(acked.size(), wait_for);
    for (const int i : acked) acknowledged[id_of(i)] = vector_of(i);

    const VectorsSnapshot now = make_store()._load_vectors(AGENT);
    // The change in flight when the writer died is there or not, whole either way.
    const int in_flight = static_cast<int>(acked.size());
    if (const auto found = now->find(id_of(in_flight))) {
      EXPECT_EQ(VectorList(found->data, found->data + found->size), vector_of(in_flight));
      acknowledged[id_of(in_flight)] = vector_of(in_flight);
    }
    EXPECT_EQ(now->size(), large.size() + acknowledged.size());
    for (const auto& [id, list] : acknowledged) {
      const std::optional<common::FloatList> found = now->find(id);
      ASSERT_TRUE(found) << id;
      EXPECT_EQ(VectorList(found->data, found->data + found->size), list) << id;
    }
    EXPECT_TRUE(common::parse_json(read_text(file(root_))).is_object());
  }
}

}  // namespace
}  // namespace nurvex::coding::vectors
