// The conversation half of the server opened on a data root: a damaged database kept aside, a
// newer one left alone, and vectors only with a configured embedding service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/errors.hpp"
#include "embedding/remote_embedding_client.hpp"
#include "host/conversation_memory.hpp"
#include "nurvex/memory_store/item_tables.hpp"
#include "nurvex/memory_store/sqlite_db.hpp"
#include "tests/embedding/test_support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

using tests::support::write;

class ConversationMemoryTest : public ::testing::Test {
 protected:
  ConversationMemoryTest() { fs::create_directories(data_); }
  ~ConversationMemoryTest() override { embedding::reset_embedding_client(); }

  std::shared_ptr<ConversationServices> open() {
    return open_conversation_memory(data_.string(), coding_.string());
  }

  // The reason an opening of the damaged database in `data` gives, and the path it was kept at.
  struct Refusal {
    std::string reason;
    std::string kept;
  };
  Refusal refused_opening(const fs::path& data) {
    Refusal refusal;
    try {
      open_conversation_memory(data.string(), coding_.string());
      ADD_FAILURE() << "a damaged database opened";
    } catch (const CorruptFileError& error) {
      refusal.reason = error.what();
    }
    const std::size_t from = refusal.reason.find("kept as ");
    const std::size_t to = refusal.reason.find(" and a new");
    if (from != std::string::npos && to != std::string::npos) {
      refusal.kept = refusal.reason.substr(from + 8, to - from - 8);
    }
    return refusal;
  }

  tests::support::TempDir root_{"conversation-memory"};
  fs::path data_ = root_.path() / "data";
  fs::path coding_ = root_.path() / "coding";
  fs::path database_ = data_ / "memory_store.db";
  // No service unless a test names one; none is ever reached.
  embedding::testing::CleanEnvironment environment_;
};

// Overwritten alone, or beside a write-ahead log and its index that are no longer SQLite's: the
// log is kept under the new name as it was (SQLite would remove both on closing the file).
TEST_F(ConversationMemoryTest, ADamagedDatabaseIsKeptAsideAndTheNextOpeningStartsAnew) {
  for (const bool companions : {false, true}) {
    SCOPED_TRACE(companions ? "with -wal and -shm" : "alone");
    const fs::path data = root_.path() / (companions ? "with-companions" : "alone");
    const fs::path database = data / "memory_store.db";
    fs::create_directories(data);
    write(database, "not a database, but the user's bytes");
    if (companions) {
      write(database.string() + "-wal", "the user's log");
      write(database.string() + "-shm", "the user's index");
    }
    const auto [reason, kept] = refused_opening(data);
    EXPECT_THAT(
        reason,
        MatchesRegex("the database .*memory_store\\.db is damaged \\(.*\\); it was kept as "
                     ".*memory_store\\.db\\.corrupt-[0-9]{8}-[0-9]{6} and a new, empty one is made "
                     "on the next call"));
    EXPECT_EQ(tests::support::read_whole_file(kept), "not a database, but the user's bytes");
    EXPECT_FALSE(fs::exists(database));
    for (const char* suffix : {"-wal", "-shm"}) {
      EXPECT_FALSE(fs::exists(database.string() + suffix)) << suffix;
      EXPECT_EQ(fs::exists(kept + suffix), companions) << suffix;
    }
    if (companions) {
      EXPECT_EQ(tests::support::read_whole_file(kept + "-wal"), "the user's log");
    }

    const auto services = open_conversation_memory(data.string(), coding_.string());
    EXPECT_EQ(services->manager->store().list_memories("agent").size(), 0u);
    EXPECT_TRUE(fs::exists(kept));
  }
}

// A store left by a killed process, its latest commits still in the log, whose file was then
// damaged: the file is kept as it was found, not with the log's pages copied into it, and the
// log beside it as it was.
TEST_F(ConversationMemoryTest, ADamagedDatabaseIsKeptWithItsLogUntouched) {
  const fs::path source = root_.path() / "source" / "memory_store.db";
  fs::create_directories(source.parent_path());
  {
    memory_store::Database db(source, 1000);
    memory_store::open_schema(db);
  }
  {
    memory_store::Database db(source, 1000);
    db.use_write_ahead_log();
    db.exec("PRAGMA wal_autocheckpoint = 0");
    for (int i = 0; i < 20; ++i) {
      db.exec(("INSERT INTO agents (agent_id, created_at) VALUES ('agent-" + std::to_string(i) +
               "', '2026-01-01')")
                  .c_str());
    }
    fs::copy_file(source, database_);
    fs::copy_file(source.string() + "-wal", database_.string() + "-wal");
  }
  std::string damaged = tests::support::read_whole_file(database_);
  ASSERT_GT(damaged.size(), 8192u);
  for (std::size_t i = 4096; i < damaged.size(); ++i) damaged[i] = static_cast<char>(i * 131 % 251);
  write(database_, damaged);
  const std::string log = tests::support::read_whole_file(database_.string() + "-wal");
  ASSERT_FALSE(log.empty());

  const auto [reason, kept] = refused_opening(data_);
  ASSERT_THAT(reason, HasSubstr("kept as "));
  EXPECT_TRUE(tests::support::read_whole_file(kept) == damaged) << "the kept file was changed";
  EXPECT_TRUE(tests::support::read_whole_file(kept + "-wal") == log) << "the kept log was changed";
}

TEST_F(ConversationMemoryTest, ADatabaseOfANewerVersionIsNotTakenForDamaged) {
  {
    memory_store::Database database(database_, 1000);
    database.exec("PRAGMA user_version = 999");
  }
  EXPECT_THROW(open(), IoError);
  EXPECT_TRUE(fs::exists(database_));
  for (const auto& entry : fs::directory_iterator(data_)) {
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr("corrupt")));
  }
}

TEST_F(ConversationMemoryTest, TheStoreKeepsVectorsOnlyWhenAServiceIsConfigured) {
  struct Case {
    std::optional<std::string> url;
    bool vectors;
  };
  for (const Case& c :
       {Case{std::nullopt, false}, Case{"", false}, Case{"http://127.0.0.1:9/embed", true}}) {
    SCOPED_TRACE(c.url.value_or("unset"));
    if (c.url) environment_.set("REMOTE_EMBEDDING_URL", *c.url);
    const auto services = open();
    EXPECT_EQ(services->manager->store().enable_vectors(), c.vectors);
    // The one client of the process keeps its cache in the coding root, whichever half asks first.
    if (c.vectors) {
      EXPECT_EQ(services->manager->store().embedding_client()->cache_path(),
                coding_ / ".embedding_cache");
    }
    embedding::reset_embedding_client();
  }
}

}  // namespace
}  // namespace nurvex::host
