/*
 * Tests for the file helpers: atomic replacement, create-if-absent, reading regular files, path
 * existence and size, and source text decoding with its size limit. Each test works in a fresh
 * temporary folder owned by the fixture. The fixture's names() lists that folder, so a test can
 * show that no temporary file was left behind. Tests that need a file size limit or another user
 * run that part in a forked child and judge it by the child's exit status. TearDown undoes any
 * source size setting or environment variable a test changed, so no limit leaks into later tests.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/mapped_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::common {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder plus small helpers to write raw bytes, read them back and list
// the folder.
class FilesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The limit set by set_max_source_bytes and the environment variable are both cleared, so a
    // test that sets either cannot change the default seen by later tests.
    reset_max_source_bytes();
    unsetenv("NURVEX_MAX_SOURCE_BYTES");
  }

  void put(const fs::path& path, const std::string& bytes) {
    // A temporary stream in binary mode writes the bytes unchanged and closes the file at the end
    // of the statement.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string get(const fs::path& path) { return read_file_bytes(path); }
  // Names in the folder, to see that no temporary file is left behind.
  std::vector<std::string> names() {
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(dir_)) result.push_back(entry.path().filename());
    // Sorting gives a stable order to compare with, since directory_iterator yields entries in no
    // set order.
    std::sort(result.begin(), result.end());
    return result;
  }

  // Declared before dir_, so the folder exists when dir_ is initialised from it.
  tests::support::TempDir temp_{"files_test"};
  const fs::path dir_ = temp_.path();
};

// ----- atomic replacement --------------------------------------------------------------------

TEST_F(FilesTest, AtomicWriteCreatesAndReplaces) {
  const auto path = dir_ / "a.json";
  write_file_atomic(path, "first");
  EXPECT_EQ(get(path), "first");
  // The length argument keeps the NUL and the bytes after it: 6 + 1 + 8 = 15.
  write_file_atomic(path, std::string("second\0with nul", 15));
  EXPECT_EQ(get(path), std::string("second\0with nul", 15));
  write_file_atomic(path, "");
  EXPECT_EQ(get(path), "");
  // Only the target is left, so no temporary file from any of the three writes remains.
  EXPECT_EQ(names(), std::vector<std::string>{"a.json"});
}

TEST_F(FilesTest, AtomicWriteKeepsPermissions) {
  const auto path = dir_ / "private.json";
  put(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  write_file_atomic(path, "new");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // Masking with 07777 drops the file type bits and keeps only the permission and special bits.
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // Root gives the new file the old one's owner and group too, as a rewrite in place keeps them.
  if (geteuid() != 0) return;
  // The file is handed to an owner and group other than root, so the test can see that the
  // replacement keeps them and does not take the writer's.
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  write_file_atomic(path, "newer");
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(get(path), "newer");
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// A write cut off half way (here by a file size limit, as a full disk would) leaves the old file.
TEST_F(FilesTest, WriteInterruptedBeforeRenameLeavesOldFile) {
  const auto path = dir_ / "store.json";
  put(path, "old content");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With SIGXFSZ ignored, a write past the limit fails with an error and the child is not killed
    // by the signal.
    signal(SIGXFSZ, SIG_IGN);
    // A 4096-byte limit against a 100000-byte write makes the write fail part way through.
    struct rlimit limit {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      write_file_atomic(path, std::string(100000, 'x'));
    } catch (const IoError&) {
      // _exit ends the child at once, without running the test framework's exit handlers copied in
      // by fork.
      _exit(0);
    }
    // Reached only if the oversized write returned normally, which counts as a failure.
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal or by an escaping exception has no exit status to check.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut-off write did not report IoError";
  EXPECT_EQ(get(path), "old content");
  EXPECT_EQ(names(), std::vector<std::string>{"store.json"});
}

TEST_F(FilesTest, FailedRenameLeavesTargetAndNoTemporary) {
  const auto target = dir_ / "taken";
  // The target is a folder that is not empty, so renaming a file over it fails.
  fs::create_directory(target);
  put(target / "inside", "keep");
  EXPECT_THROW(write_file_atomic(target, "content"), IoError);
  EXPECT_EQ(get(target / "inside"), "keep");
  EXPECT_EQ(names(), std::vector<std::string>{"taken"});
}

TEST_F(FilesTest, TemporaryLeftByACrashDoesNotDisturb) {
  const auto path = dir_ / "store.json";
  put(path, "old");
  // Writes a file whose name looks like a temporary left by an earlier crash. The folder is not
  // checked afterwards, because that file is not ours to remove.
  put(dir_ / ".store.json.1234-abcdef.tmp", "half writ");
  EXPECT_EQ(get(path), "old");
  write_file_atomic(path, "new");
  EXPECT_EQ(get(path), "new");
}

// A text written part by part is the parts in order; a source that fails half way leaves the
// old file and no temporary file, and its error reaches the caller as it was.
TEST_F(FilesTest, AtomicWriteFromASource) {
  const auto path = dir_ / "store.json";
  put(path, "old");
  // The sink is given an empty part and a part far larger than any single buffer, and the file
  // must be their plain concatenation.
  write_file_atomic(path, [](const TextSink& sink) {
    sink("{");
    sink("");
    sink(std::string(200000, 'x'));
    sink("}");
  });
  EXPECT_EQ(get(path), "{" + std::string(200000, 'x') + "}");

  put(path, "old");
  EXPECT_THROW(write_file_atomic(path,
                                 [](const TextSink& sink) {
                                   sink("half");
                                   // The source's own error type must reach the caller as it was,
                                   // not wrapped as an IoError.
                                   throw InvalidInputError("the text could not be made");
                                 }),
               InvalidInputError);
  EXPECT_EQ(get(path), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"store.json"});
}

// Parts are gathered into pieces of a huge page; whatever their sizes, the file holds exactly
// their bytes in order.
TEST_F(FilesTest, AtomicWriteOfPartsAroundPieceBoundaries) {
  // The sizes below put part edges just before, on and past the piece boundaries.
  const std::size_t piece = HUGE_PAGE_BYTES;
  const std::vector<std::vector<std::size_t>> cases = {
      {piece},                    // one whole piece
      {piece - 1, 1, piece + 1},  // ends exactly on a boundary, then past the next
      {3, 2 * piece + 5, 7},      // a large part that starts inside a piece
      {piece / 2, piece / 2, piece / 2, 1},
      {1, 3 * piece},
  };
  const auto path = dir_ / "pieces.bin";
  for (const std::vector<std::size_t>& sizes : cases) {
    std::string expected;
    std::vector<std::string> parts;
    for (const std::size_t size : sizes) {
      std::string part(size, '\0');
      for (std::size_t i = 0; i < size; ++i) {
        // Each byte depends on its offset in the whole text, so a part written out of order or at
        // the wrong offset changes the result.
        part[i] = static_cast<char>('a' + (expected.size() + i) % 23);
      }
      expected += part;
      parts.push_back(std::move(part));
    }
    write_file_atomic(path, [&](const TextSink& sink) {
      for (const std::string& part : parts) sink(part);
    });
    EXPECT_EQ(get(path), expected) << "parts: " << sizes.size() << ", first " << sizes.front();
  }
}

TEST_F(FilesTest, WriteErrors) {
  EXPECT_THROW(write_file_atomic(dir_ / "no" / "such" / "folder.json", "x"), IoError);
  // The length 8 keeps the NUL inside the name, which no file name can hold.
  EXPECT_THROW(write_file_atomic(dir_ / std::string("nul\0name", 8), "x"), IoError);
  EXPECT_THROW(write_file_atomic("", "x"), IoError);
  // None of the three failed writes leaves anything in the folder.
  EXPECT_TRUE(names().empty());
}

// ----- create if absent ----------------------------------------------------------------------

TEST_F(FilesTest, CreateIfAbsentNeverOverwrites) {
  const auto path = dir_ / "config.json";
  // Returns true only for the call that made the file; a second call leaves the first content.
  EXPECT_TRUE(create_file_if_absent(path, "first"));
  EXPECT_FALSE(create_file_if_absent(path, "second"));
  EXPECT_EQ(get(path), "first");
  fs::create_directory(dir_ / "folder");
  // A folder at the path counts as present, so the call returns false and does not throw.
  EXPECT_FALSE(create_file_if_absent(dir_ / "folder", "x"));
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  // A dangling link also counts as present, and its target is not created through it.
  EXPECT_FALSE(create_file_if_absent(dir_ / "dangling", "x"));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_EQ(names(), (std::vector<std::string>{"config.json", "dangling", "folder"}));
  // A missing parent folder is an error, not a "present" answer.
  EXPECT_THROW(create_file_if_absent(dir_ / "missing" / "x.json", "x"), IoError);
}

TEST_F(FilesTest, CreateIfAbsentHasOneWinnerAmongRacers) {
  const auto path = dir_ / "race.json";
  constexpr int RACERS = 8;
  // int and not bool elements, because vector<bool> packs its values into shared words and the
  // threads' writes to neighbouring entries would race.
  std::vector<int> won(RACERS, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < RACERS; ++i) {
    threads.emplace_back([&, i] { won[i] = create_file_if_absent(path, "racer " + std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  int winners = 0;
  for (int i = 0; i < RACERS; ++i) {
    if (won[i]) {
      ++winners;
      // The file holds the text of the one racer that won, not a mix of several.
      EXPECT_EQ(get(path), "racer " + std::to_string(i));
    }
  }
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(names(), std::vector<std::string>{"race.json"});
}

// ----- reading -------------------------------------------------------------------------------

TEST_F(FilesTest, ReadRegularFileOutcomes) {
  // The bytes include a NUL, a byte that is not valid UTF-8 and CRLF, and must come back
  // unchanged.
  put(dir_ / "file", std::string("a\0\xff\r\n", 5));
  put(dir_ / "empty", "");
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir_ / "file", dir_ / "link");

  const ReadResult file = read_regular_file(dir_ / "file");
  ASSERT_TRUE(file.bytes);
  EXPECT_EQ(*file.bytes, std::string("a\0\xff\r\n", 5));
  EXPECT_EQ(read_regular_file(dir_ / "link").bytes, file.bytes);
  // An empty file is read as empty bytes and is not a failure.
  EXPECT_EQ(read_regular_file(dir_ / "empty").bytes, std::string());

  struct Case {
    fs::path path;
    ReadFailure failure;
  };
  // A path that cannot exist, including one below a regular file, one with a NUL or the empty
  // path, is Missing; something that exists but is not a readable regular file is Unreadable.
  const Case failures[] = {
      {dir_ / "missing", ReadFailure::Missing},
      {dir_ / "file" / "below", ReadFailure::Missing},
      {dir_ / std::string("file\0tail", 9), ReadFailure::Missing},
      {"", ReadFailure::Missing},
      {dir_ / "folder", ReadFailure::Unreadable},
      {dir_ / "fifo", ReadFailure::Unreadable},  // must not block waiting for a writer
      {"/dev/null", ReadFailure::Unreadable},
  };
  for (const auto& c : failures) {
    const ReadResult result = read_regular_file(c.path);
    EXPECT_FALSE(result.bytes) << c.path;
    EXPECT_EQ(result.failure, c.failure) << c.path;
    // Both throwing readers turn every failure kind into IoError.
    EXPECT_THROW(read_file_bytes(c.path), IoError) << c.path;
    EXPECT_THROW(read_source_text(c.path), IoError) << c.path;
  }

  // A link at the path itself, refused, is Unreadable as an open that follows no link finds it;
  // links above it are still followed.
  fs::create_symlink(dir_, dir_ / "folder_link");
  EXPECT_EQ(read_regular_file(dir_ / "folder_link" / "file", FinalLink::Refuse).bytes, file.bytes);
  const ReadResult refused = read_regular_file(dir_ / "link", FinalLink::Refuse);
  EXPECT_FALSE(refused.bytes);
  EXPECT_EQ(refused.failure, ReadFailure::Unreadable);
  EXPECT_EQ(refused.error, ELOOP);
  EXPECT_EQ(read_regular_file(dir_ / "missing").error, ENOENT);
  // The fifo is refused by its file type, so there is no errno to report, unlike ENOENT and ELOOP
  // above.
  EXPECT_EQ(read_regular_file(dir_ / "fifo").error, 0);  // no system error: not a regular file
}

// path_exists and path_size follow links, so a dangling link is absent; the fifo's size of 0 comes
// back without the call blocking.
TEST_F(FilesTest, ExistenceAndSizeFollowLinksAndNeverOpen) {
  put(dir_ / "ten", "0123456789");
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir_ / "ten", dir_ / "link");
  fs::create_symlink(dir_ / "gone", dir_ / "dangling");

  for (const char* name : {"ten", "folder", "fifo", "link"}) {
    EXPECT_TRUE(path_exists((dir_ / name).string())) << name;
  }
  for (const std::string& path : {(dir_ / "dangling").string(), (dir_ / "missing").string(),
                                 (dir_ / "ten").string() + std::string("\0x", 2), std::string()}) {
    EXPECT_FALSE(path_exists(path)) << path;
    EXPECT_EQ(path_size(path), std::nullopt) << path;
  }
  EXPECT_EQ(path_size((dir_ / "link").string()), 10u);
  EXPECT_EQ(path_size((dir_ / "fifo").string()), 0u);
}

TEST_F(FilesTest, ReadWithoutPermissionIsUnreadable) {
  put(dir_ / "secret", "x");
  ASSERT_EQ(chmod((dir_ / "secret").c_str(), 0), 0);
  if (geteuid() != 0) {
    EXPECT_EQ(read_regular_file(dir_ / "secret").failure, ReadFailure::Unreadable);
    return;
  }
  // Root reads everything: read as an unprivileged user in a child process instead.
  ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is dropped first, because once the user is no longer root setgid would be refused.
    // Exit code 2 marks a child that could not drop its rights.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const ReadResult result = read_regular_file(dir_ / "secret");
    _exit(!result.bytes && result.failure == ReadFailure::Unreadable ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ----- source text ---------------------------------------------------------------------------

TEST_F(FilesTest, SourceTextDecodesAndNormalises) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // CR and CRLF both become LF, a leading BOM is kept, and each invalid or cut-off UTF-8 sequence
  // becomes one U+FFFD. In the second case a lone CR, then CRLF, then LF give three newlines. In
  // the fourth, \xff and the lone \xc3 before "(" each become one replacement.
  const Case cases[] = {
      {"a\r\nb\rc\n", "a\nb\nc\n"},
      {"\r\r\n\n", "\n\n\n"},
      {"\xEF\xBB\xBFx = 1\r\n", "\xEF\xBB\xBFx = 1\n"},
      {"caf\xc3\xa9 \xff\xc3(", "caf\xc3\xa9 \xEF\xBF\xBD\xEF\xBF\xBD("},
      {"\xe2\x82\r\n", "\xEF\xBF\xBD\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    put(dir_ / "src.py", c.bytes);
    EXPECT_EQ(read_source_text(dir_ / "src.py"), c.text) << c.bytes;
    // Reading from a file and decoding bytes in memory must give the same text.
    EXPECT_EQ(decode_source_text(c.bytes), c.text) << c.bytes;
  }
}

TEST_F(FilesTest, SourceSizeLimit) {
  // The default limit is 16 MiB, that is 16777216 bytes.
  EXPECT_EQ(max_source_bytes(), 16u * 1024u * 1024u);
  put(dir_ / "ten", "0123456789");

  setenv("NURVEX_MAX_SOURCE_BYTES", "9", 1);
  // The environment variable is read again on each call, so a change to it takes effect at once.
  EXPECT_EQ(max_source_bytes(), 9u);
  EXPECT_THROW(read_source_text(dir_ / "ten"), InvalidInputError);
  setenv("NURVEX_MAX_SOURCE_BYTES", "not a number", 1);
  // Text that is not a number is ignored and the default comes back.
  EXPECT_EQ(max_source_bytes(), 16u * 1024u * 1024u);

  setenv("NURVEX_MAX_SOURCE_BYTES", "9", 1);
  set_max_source_bytes(10);  // the setting wins over the environment
  EXPECT_EQ(read_source_text(dir_ / "ten"), "0123456789");
  set_max_source_bytes(5);
  try {
    read_source_text(dir_ / "ten");
    ADD_FAILURE() << "read a file over the limit";
  } catch (const InvalidInputError& e) {
    const std::string message = e.what();
    // The message names both the file's size and the limit.
    EXPECT_NE(message.find("10 bytes"), std::string::npos) << message;
    EXPECT_NE(message.find("5 bytes"), std::string::npos) << message;
  }
  // Other readers have no limit.
  EXPECT_EQ(read_file_bytes(dir_ / "ten"), "0123456789");
  reset_max_source_bytes();
  // After the reset the environment value applies again.
  EXPECT_EQ(max_source_bytes(), 9u);
}

}  // namespace
}  // namespace nurvex::common
