// What lets several writers share files: the write lock, the sweep of dead writers' temporary
// files, keeping damaged files, the depth limit of what can be written, and write batches.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "common/file_lock.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/root_write_lock.hpp"
#include "common/write_batch.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::common {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// Whether some other open file of the lock file could take the lock now.
bool lock_is_free(const fs::path& lock_file) {
  const int fd = ::open(lock_file.c_str(), O_RDWR);
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(FileLock, ExcludesOtherHoldersUntilReleased) {
  tests::support::TempDir dir("file_lock");
  const fs::path lock_file = dir.path() / ".write.lock";
  {
    FileLock held(lock_file);
    EXPECT_TRUE(fs::exists(lock_file));
    EXPECT_FALSE(lock_is_free(lock_file));
    {
      const FileLock moved(std::move(held));
      EXPECT_FALSE(lock_is_free(lock_file));
    }
    EXPECT_TRUE(lock_is_free(lock_file));  // the lock went with the moved object
  }
  EXPECT_TRUE(lock_is_free(lock_file));
  EXPECT_THROW(FileLock(dir.path() / "missing" / "x.lock"), IoError);
}

// Two threads of one process take turns without a word: only waiting for another process is
// worth a line (a batch's writers end on threads of their own, each taking the root's lock).
TEST(FileLock, WaitingForAThreadOfTheSameProcessSaysNothing) {
  tests::support::TempDir dir("file_lock");
  const fs::path lock_file = dir.path() / ".write.lock";
  const LogCapture log;
  std::optional<FileLock> held(std::in_place, lock_file);
  std::thread other([&] { const FileLock second(lock_file); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // long enough to be waiting
  held.reset();
  other.join();
  EXPECT_TRUE(log.messages().empty());
  EXPECT_TRUE(lock_is_free(lock_file));
}

// A store the user may only read: its readers go on without the lock, its writers cannot. A
// folder where the lock file should be stops root as well as any user.
TEST(RootWriteLock, AReaderThatCannotTakeItGoesOnWithoutItAndSaysSoOnce) {
  tests::support::TempDir dir("root_write_lock");
  const fs::path lock_file = dir.path() / ".write.lock";
  fs::create_directory(lock_file);
  RootWriteLock lock(lock_file);
  const LogCapture log;
  EXPECT_FALSE(lock.unless_held());
  EXPECT_FALSE(RootWriteLock(lock_file).unless_held());
  EXPECT_THROW(lock.hold(), IoError);
  EXPECT_FALSE(lock.held());
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0], "Cannot open the lock file " + lock_file.string() +
                                   ": Is a directory; answering from what is stored without the "
                                   "lock, and recording nothing");
}

TEST(TemporaryFiles, OnlyThoseOfDeadWritersAreRemoved) {
  tests::support::TempDir dir("sweep");
  const pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const std::string mine = std::to_string(getpid());
  for (const std::string& name : std::vector<std::string>{
           ".chunks.json." + std::to_string(dead) + "-1a2b.tmp",  // writer gone
        ".file_contexts.json." + mine + "-ff.tmp",             // this process writes it
        ".vectors.json.1-abc.tmp",                             // pid 1 runs
        "notes.tmp", ".x." + std::to_string(dead) + "-zz.tmp", "chunks.json"}) {
    write(dir.path() / name, "partial");
  }
  fs::create_directory(dir.path() / (".dir." + std::to_string(dead) + "-1.tmp"));

  EXPECT_EQ(remove_dead_writers_temporaries(dir.path()), 1u);
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{".file_contexts.json." + mine + "-ff.tmp",
                                   ".vectors.json.1-abc.tmp", "notes.tmp",
                                   ".x." + std::to_string(dead) + "-zz.tmp", "chunks.json",
                                   ".dir." + std::to_string(dead) + "-1.tmp"}));
  EXPECT_EQ(remove_dead_writers_temporaries(dir.path() / "missing"), 0u);
}

TEST(DamagedFiles, AreKeptUnderANameThatSaysSo) {
  tests::support::TempDir dir("damaged");
  const fs::path file = dir.path() / "chunks.json";
  write(file, "{broken");
  const fs::path first = keep_damaged_file(file);
  const fs::path second = keep_damaged_file(file);
  EXPECT_EQ(first.parent_path(), dir.path());
  EXPECT_EQ(first.filename().string().rfind("chunks.json.corrupt-", 0), 0u) << first;
  EXPECT_EQ(second.filename().string(), first.filename().string() + "-2");
  EXPECT_EQ(read_file_bytes(first), "{broken");
  EXPECT_EQ(read_file_bytes(file), "{broken");  // the file itself is replaced by its writer
  EXPECT_THROW(keep_damaged_file(dir.path() / "absent.json"), IoError);
}

TEST(JsonDepth, CountsNestedContainersWithoutRecursion) {
  EXPECT_FALSE(json_deeper_than(Json(5), 0));
  EXPECT_TRUE(json_deeper_than(Json::array(), 0));
  EXPECT_FALSE(json_deeper_than(Json::array(), 1));
  EXPECT_FALSE(json_deeper_than(parse_json(R"({"a": [1, {"b": []}], "c": 2})"), 4));
  EXPECT_TRUE(json_deeper_than(parse_json(R"({"a": [1, {"b": []}], "c": 2})"), 3));

  // Far deeper than any recursion could walk.
  Json deep = 1;
  for (int level = 0; level < 100000; ++level) {
    Json outer = Json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  EXPECT_TRUE(json_deeper_than(deep, MAX_JSON_DEPTH));
  EXPECT_FALSE(json_deeper_than(deep, 100000));
}

TEST(JsonText, HoldsDataUnlessBlankOrNull) {
  EXPECT_FALSE(json_text_holds_data(""));
  EXPECT_FALSE(json_text_holds_data(" \n\t"));
  EXPECT_FALSE(json_text_holds_data(" null\n"));
  EXPECT_TRUE(json_text_holds_data("{broken"));
  EXPECT_TRUE(json_text_holds_data("[]"));
}

// A writer that records what the batch asked of it; writers end on threads of their own.
class RecordingWriter : public BatchWriter {
 public:
  struct Log {
    std::mutex lock;
    std::vector<std::string> lines;
    void add(std::string line) {
      const std::lock_guard guard(lock);
      lines.push_back(std::move(line));
    }
  };

  explicit RecordingWriter(Log& log, std::string name, bool fails = false)
      : log_(log), name_(std::move(name)), fails_(fails) {}
  void begin_batch(std::chrono::milliseconds interval) override {
    log_.add(name_ + " begin " + std::to_string(interval.count()));
  }
  void end_batch() override {
    log_.add(name_ + " end");
    if (fails_) throw IoError(name_ + " could not write");
  }

 private:
  Log& log_;
  std::string name_;
  bool fails_;
};

TEST(WriteBatch, EndsEveryWriterOnceAndReportsTheFirstErrorInReverseOrder) {
  RecordingWriter::Log log;
  RecordingWriter a(log, "a"), b(log, "b", true), c(log, "c", true);
  {
    WriteBatch batch({&a, nullptr, &b, &c}, std::chrono::milliseconds(7));
    try {
      batch.commit();
      ADD_FAILURE() << "no error";
    } catch (const IoError& error) {
      EXPECT_STREQ(error.what(), "c could not write");
    }
    batch.commit();  // ended once only
  }
  const std::vector<std::string> begun(log.lines.begin(), log.lines.begin() + 3);
  EXPECT_EQ(begun, (std::vector<std::string>{"a begin 7", "b begin 7", "c begin 7"}));
  const std::multiset<std::string> ended(log.lines.begin() + 3, log.lines.end());
  EXPECT_EQ(ended, (std::multiset<std::string>{"a end", "b end", "c end"}));

  // Left to its destructor, the error is logged instead.
  log.lines.clear();
  LogCapture capture;
  { WriteBatch batch({&b}); }
  EXPECT_EQ(log.lines, (std::vector<std::string>{"b begin 30000", "b end"}));
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>{"a write batch could not write everything: b could not write"});
}

// Each writer waits in end_batch until every other one has begun ending: only writers that end
// at the same time get through.
class RendezvousWriter : public BatchWriter {
 public:
  struct Meeting {
    std::mutex lock;
    std::condition_variable all_there;
    std::size_t expected = 0;
    std::size_t arrived = 0;
  };
  explicit RendezvousWriter(Meeting& meeting) : meeting_(meeting) {}
  void begin_batch(std::chrono::milliseconds) override {}
  void end_batch() override {
    std::unique_lock guard(meeting_.lock);
    ++meeting_.arrived;
    meeting_.all_there.notify_all();
    // Bounded, so that writers ended one after another fail the test instead of hanging it.
    if (!meeting_.all_there.wait_for(guard, std::chrono::seconds(30),
                                     [&] { return meeting_.arrived == meeting_.expected; })) {
      throw IoError("the writers did not end at the same time");
    }
  }

 private:
  Meeting& meeting_;
};

TEST(WriteBatch, WritersWriteTheirFilesAtTheSameTime) {
  RendezvousWriter::Meeting meeting;
  meeting.expected = 3;
  RendezvousWriter a(meeting), b(meeting), c(meeting);
  WriteBatch batch({&a, &b, &c});
  EXPECT_NO_THROW(batch.commit());
}

TEST(WriteBatch, BatchClockNestsAndFallsDue) {
  BatchClock clock;
  EXPECT_FALSE(clock.active());
  EXPECT_TRUE(clock.begin(std::chrono::milliseconds(0)));
  EXPECT_FALSE(clock.begin(std::chrono::hours(1)));  // the outer batch's interval stays
  EXPECT_TRUE(clock.due());
  EXPECT_FALSE(clock.end());
  EXPECT_TRUE(clock.active());
  EXPECT_TRUE(clock.end());
  EXPECT_FALSE(clock.active());
  EXPECT_FALSE(clock.end());

  clock.begin(std::chrono::hours(1));
  EXPECT_FALSE(clock.due());
  clock.end();
}

TEST(WriteBatch, BatchClockSpacesFlushesByTheirDuration) {
  BatchClock clock;
  clock.begin(std::chrono::milliseconds(0));
  EXPECT_TRUE(clock.due());
  // A flush that took a minute: the next one waits FLUSH_SPACING minutes, not the interval.
  clock.flushed(BatchClock::Clock::now() - std::chrono::minutes(1));
  EXPECT_FALSE(clock.due());
  clock.end();
}

}  // namespace
}  // namespace nurvex::common
