/*
 * Checks the path and text helpers: normalize_path's lexical rules, safe_agent_id's character
 * filter, and file_content_hash, which hashes a file's text after line endings become LF and
 * ill-formed bytes are replaced. The hash tests write real files into a per-test temporary folder.
 * They compare the digest with sha256_hex of the text the helper is expected to have decoded,
 * including files whose notable bytes straddle the 64 KiB read block. Missing, non-regular and
 * relative paths are covered too.
 */
#include "common/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "common/files.hpp"
#include "common/hash.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::common {
namespace {

// The rows pin the rules down. ".." above "/" is dropped, but at the front of a relative path it
// is kept. Exactly two leading slashes survive, while three or more collapse to one. Letter case
// is kept. A backslash is an ordinary character, so in "a\\b/../c" the text "a\\b" is one
// component that ".." removes, leaving "c".
TEST(NormalizePath, LexicalRules) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "//"},
      {"///", "/"},
      {"src//a.py", "src/a.py"},
      {"./src/a.py", "src/a.py"},
      {"src/../a.py", "a.py"},
      {"../a.py", "../a.py"},
      {"a/b/../../..", ".."},
      {"../a/../b", "../b"},
      {"../../a", "../../a"},
      {"/../a", "/a"},
      {"//a", "//a"},
      {"//x/y", "//x/y"},
      {"//../x", "//x"},
      {"///a", "/a"},
      {"////x//y/", "/x/y"},
      {"a/./b/", "a/b"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"/a/b/../../..", "/"},
      {"a\\b/../c", "c"},
      {"Src/A.PY", "Src/A.PY"},
      {"...", "..."},
      {"a/.../b", "a/.../b"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_path(c.path), c.expected) << c.path;
}

// Each character that is not a letter, number, "_" or "-" becomes one "_", so ".." gives "__" and
// the emoji a single "_". The combining mark after "e" is neither letter nor number, hence "e_".
// Letters and numbers of any script are kept, including the title-case letter and numbers such as
// "²", "½" and "Ⅻ".
TEST(SafeAgentId, KeepsLettersNumbersUnderscoreAndHyphen) {
  const struct {
    const char* id;
    const char* expected;
  } cases[] = {
      {"agent-1_A", "agent-1_A"},
      {"my.agent/x y", "my_agent_x_y"},
      {"a+b=c", "a_b_c"},
      {"a/b", "a_b"},
      {"..", "__"},
      {"a\\b", "a_b"},
      {"\xC3\xBC" "ber", "\xC3\xBC" "ber"},   // precomposed ü
      {"e\xCC\x81", "e_"},                    // e + combining acute accent
      {"日本語", "日本語"},
      {"٣²½Ⅻ", "٣²½Ⅻ"},
      {"a\tb", "a_b"},
      {"", ""},
      {"😀", "_"},
      {"-_", "-_"},
      {"ǅ", "ǅ"},  // title case letter
      {"a\xFF" "b", "a_b"},  // a byte that is not UTF-8 counts as one character
  };
  for (const auto& c : cases) EXPECT_EQ(safe_agent_id(c.id), c.expected) << c.id;
}

// Each test gets a fresh TempDir. dir_ is declared after temp_, so by member initialisation order
// it reads the path of an already constructed temp_.
class FileContentHashTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, std::string_view bytes) {
    const auto path = dir_ / name;
    // Binary mode so "\r" and "\r\n" reach the file exactly as given, with no translation.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
    return path;
  }

  tests::support::TempDir temp_{"nurvex_paths_test"};
  const std::filesystem::path dir_ = temp_.path();
};

// CR LF and a lone CR both become LF. "\r\r\n" becomes two LFs: the lone CR, then the pair. A
// leading byte-order mark stays in the hashed text, and an empty file hashes the empty string with
// status Ok.
TEST_F(FileContentHashTest, HashesNormalisedText) {
  const struct {
    const char* name;
    std::string bytes;
    std::string hashed_text;
  } cases[] = {
      {"lf", "a\nb\n", "a\nb\n"},
      {"crlf", "a\r\nb\r\n", "a\nb\n"},
      {"lone_cr", "a\rb\r", "a\nb\n"},
      {"cr_cr_lf", "a\r\r\nb", "a\n\nb"},
      {"ill_formed", "a\xFF\xC3(b\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD(b\xEF\xBF\xBD"},
      {"bom", "\xEF\xBB\xBFx\r\n", "\xEF\xBB\xBFx\n"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    const FileHash hash = file_content_hash(write(c.name, c.bytes));
    EXPECT_EQ(hash.status, FileHash::Status::Ok) << c.name;
    EXPECT_EQ(hash.hex, sha256_hex(c.hashed_text)) << c.name;
  }
}

// The hash is streamed in 64 KiB blocks: a sequence or a CR LF pair cut by a block's end
// gives the digest of the whole text.
TEST_F(FileContentHashTest, BlockEdgesDoNotChangeTheDigest) {
  // Must equal the helper's read block; otherwise the cases below no longer straddle an edge.
  constexpr std::size_t BLOCK = 64 * 1024;
  const struct {
    const char* name;
    std::string across_edge;
    std::string tail;
  } cases[] = {
      {"crlf", "\r\n", "z"},
      {"two_byte", "\xC3\xA9", "z\r"},
      {"four_byte", "\xF0\x9F\x98\x80", "z"},
      {"cut_bad_sequence", "\xE2\x82(", "z"},
      {"truncated_at_end", "\xF0\x9F\x98", ""},
  };
  for (const auto& c : cases) {
    // The block edge falls after each byte of across_edge but the last.
    for (std::size_t before = 1; before < c.across_edge.size(); ++before) {
      // With "four_byte", before is 1, 2 or 3: the file holds 65535, 65534 or 65533 'a's and then
      // the four bytes. "crlf" runs only with before = 1, cutting between CR and LF. The expected
      // digest comes from decoding the whole buffer at once.
      const std::string bytes = std::string(BLOCK - before, 'a') + c.across_edge + c.tail;
      const FileHash hash = file_content_hash(write(c.name, bytes));
      EXPECT_EQ(hash.hex, sha256_hex(decode_source_text(bytes))) << c.name << " " << before;
    }
  }
}

TEST_F(FileContentHashTest, MissingAndUnreadable) {
  EXPECT_EQ(file_content_hash(dir_ / "absent.py").status, FileHash::Status::Missing);
  // Built with an explicit length so the NUL byte stays in the path; such a path cannot name a
  // file and counts as Missing.
  EXPECT_EQ(file_content_hash(std::string("a\0b", 3)).status, FileHash::Status::Missing);

  const FileHash directory = file_content_hash(dir_);
  EXPECT_EQ(directory.status, FileHash::Status::Unreadable);
  EXPECT_EQ(directory.hex, "");

  // A FIFO without a writer would block an ordinary open.
  const auto fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(file_content_hash(fifo).status, FileHash::Status::Unreadable);
}

// The working directory is restored right after the call, before the checks, so a failing
// expectation does not leave later tests running from dir_.
TEST_F(FileContentHashTest, RelativePathReadsAgainstWorkingDirectory) {
  write("rel.py", "x = 1\n");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  const FileHash hash = file_content_hash("rel.py");
  std::filesystem::current_path(previous);
  EXPECT_EQ(hash.status, FileHash::Status::Ok);
  EXPECT_EQ(hash.hex, sha256_hex("x = 1\n"));
}

}  // namespace
}  // namespace nurvex::common
