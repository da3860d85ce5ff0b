#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/journal.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::common {
namespace {

namespace fs = std::filesystem;
using Payloads = std::vector<std::string>;

Payloads payloads_of(const JournalRead& read) {
  return Payloads(read.payloads.begin(), read.payloads.end());
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file_atomic(file_, "{}");
    base_ = *regular_file_identity(file_);
  }

  // Appends each payload in turn; returns where the journal ended after each.
  std::vector<JournalPosition> append_all(const Payloads& payloads) {
    std::vector<JournalPosition> positions;
    for (const std::string& payload : payloads) {
      positions.push_back(append_journal(journal_, base_, payload));
    }
    return positions;
  }
  std::string bytes() const { return read_file_bytes(journal_); }
  // Replaces the journal's bytes in place (as a writer killed mid-append or a bad disk leaves it).
  void overwrite(const std::string& bytes) const { write_file_atomic(journal_, bytes); }

  tests::support::TempDir dir_{"nurvex-journal"};
  fs::path file_ = dir_.path() / "vectors.json";
  fs::path journal_ = journal_path(file_);
  FileIdentity base_;
};

TEST_F(JournalTest, LivesBesideItsFileUnderADotName) {
  EXPECT_EQ(journal_, dir_.path() / ".vectors.json.journal");
}

TEST_F(JournalTest, EntriesReadBackInOrderWhateverTheirSize) {
  const Payloads payloads = {"a", std::string(8, 'b'), std::string(1000, '\0'), "tail\xff"};
  const std::vector<JournalPosition> positions = append_all(payloads);
  // One journal throughout; each append ends where the entry's space says.
  for (std::size_t i = 1; i < positions.size(); ++i) {
    EXPECT_EQ(positions[i].nonce, positions[0].nonce);
    EXPECT_EQ(positions[i].end, positions[i - 1].end + journal_entry_size(payloads[i].size()));
  }
  EXPECT_EQ(positions.back().end, bytes().size());

  const std::optional<JournalRead> read = read_journal(journal_, base_);
  ASSERT_TRUE(read);
  EXPECT_EQ(payloads_of(*read), payloads);
  EXPECT_EQ(read->nonce, positions[0].nonce);
  EXPECT_EQ(read->end, positions.back().end);
  // Payloads start 8-byte aligned, so what they hold as doubles can be read in place.
  for (const std::string_view payload : read->payloads) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(payload.data()) % 8, 0u);
  }
}

TEST_F(JournalTest, ReadsFromAnOffsetOfTheJournalItNames) {
  const std::vector<JournalPosition> positions = append_all({"one", "two", "three"});
  const std::uint64_t nonce = positions[0].nonce;

  const auto from_second = read_journal(journal_, base_, positions[0].end, nonce);
  ASSERT_TRUE(from_second);
  EXPECT_EQ(payloads_of(*from_second), (Payloads{"two", "three"}));
  const auto at_end = read_journal(journal_, base_, positions[2].end, nonce);
  ASSERT_TRUE(at_end);
  EXPECT_TRUE(at_end->payloads.empty());
  EXPECT_EQ(at_end->end, positions[2].end);

  // Another journal's number, or an offset past the end: not the journal read before.
  EXPECT_FALSE(read_journal(journal_, base_, positions[0].end, nonce + 1));
  EXPECT_FALSE(read_journal(journal_, base_, positions[2].end + 8, nonce));
  EXPECT_FALSE(read_journal(dir_.path() / "absent.journal", base_));
}

TEST_F(JournalTest, AJournalOfAnotherVersionOfTheFileIsIgnoredAndReplaced) {
  append_all({"old one", "old two"});
  write_file_atomic(file_, "{\"a\": [1.0]}");  // written whole: a new version
  const FileIdentity written = *regular_file_identity(file_);
  ASSERT_NE(written, base_);
  EXPECT_FALSE(read_journal(journal_, written));

  const JournalPosition position = append_journal(journal_, written, "new");
  const auto read = read_journal(journal_, written);
  ASSERT_TRUE(read);
  EXPECT_EQ(payloads_of(*read), Payloads{"new"});
  EXPECT_EQ(read->nonce, position.nonce);
  EXPECT_FALSE(read_journal(journal_, base_));
}

// A writer killed while appending leaves a cut entry; a bad disk, an entry that fails its CRC.
// Either ends the journal, and the next append writes a new journal that keeps the whole entries
// before it.
TEST_F(JournalTest, ATornOrCorruptTailEndsTheJournalAndTheNextAppendDropsIt) {
  const Payloads kept = {"first", "second entry"};
  const std::size_t torn_at = append_all(kept).back().end;
  const std::uint64_t nonce = read_journal(journal_, base_)->nonce;
  append_all({"torn entry!"});
  const std::string whole = bytes();

  std::string bad_crc = whole;
  bad_crc[torn_at + 4] ^= 0x01;
  std::string bad_payload = whole;
  bad_payload[torn_at + 8] ^= 0x20;
  std::string huge_length = whole;
  huge_length[torn_at + 3] = '\x7f';
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut inside the entry's head", whole.substr(0, torn_at + 3)},
      {"cut inside the payload", whole.substr(0, torn_at + 12)},
      {"cut inside the padding", whole.substr(0, whole.size() - 1)},
      {"a CRC that does not match", bad_crc},
      {"a payload that does not match its CRC", bad_payload},
      {"a length beyond the journal", huge_length},
      // A disk fault that leaves zeros: the checksum of nothing is zero.
      {"an empty entry", whole.substr(0, torn_at) + std::string(8, '\0') + whole.substr(torn_at)},
      {"zeros after the entries", whole.substr(0, torn_at) + std::string(1 << 20, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    overwrite(c.bytes);
    const auto read = read_journal(journal_, base_);
    ASSERT_TRUE(read);
    EXPECT_EQ(payloads_of(*read), kept);
    EXPECT_EQ(read->end, torn_at);

    const JournalPosition position = append_journal(journal_, base_, "after");
    EXPECT_NE(position.nonce, nonce);  // a reader that followed the old journal reads it anew
    EXPECT_EQ(position.end, bytes().size());
    const auto again = read_journal(journal_, base_);
    ASSERT_TRUE(again);
    EXPECT_EQ(payloads_of(*again), (Payloads{"first", "second entry", "after"}));
    EXPECT_FALSE(read_journal(journal_, base_, torn_at, nonce));
  }
}

// No writer appends an empty entry: one would end the journal.
TEST_F(JournalTest, AnEmptyEntryIsRefused) {
  append_all({"kept"});
  EXPECT_THROW(append_journal(journal_, base_, ""), InvalidInputError);
  EXPECT_EQ(payloads_of(*read_journal(journal_, base_)), Payloads{"kept"});
}

// A journal that is a symbolic link (a store from elsewhere) is not appended to through it.
TEST_F(JournalTest, AnAppendNeverGoesThroughASymbolicLink) {
  const JournalPosition first = append_journal(journal_, base_, "first");
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::rename(journal_, elsewhere);
  fs::create_symlink(elsewhere, journal_);
  const std::string before = read_file_bytes(elsewhere);
  try {
    append_journal(journal_, base_, "second", first);
    ADD_FAILURE() << "appended through the link";
  } catch (const IoError& error) {
    EXPECT_NE(std::string(error.what()).find(journal_.string()), std::string::npos) << error.what();
  }
  EXPECT_EQ(read_file_bytes(elsewhere), before);
}

TEST_F(JournalTest, AJournalCutInsideItsHeaderReadsAsNoneAndIsReplaced) {
  append_all({"lost"});
  overwrite(bytes().substr(0, 20));
  EXPECT_FALSE(read_journal(journal_, base_));
  append_journal(journal_, base_, "kept");
  EXPECT_EQ(payloads_of(*read_journal(journal_, base_)), Payloads{"kept"});
}

TEST_F(JournalTest, RemovingAMissingJournalIsFine) {
  EXPECT_NO_THROW(remove_journal(journal_));
  append_all({"x"});
  remove_journal(journal_);
  EXPECT_FALSE(fs::exists(journal_));
  EXPECT_FALSE(read_journal(journal_, base_));
}

}  // namespace
}  // namespace nurvex::common
