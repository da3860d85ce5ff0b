#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "common/files.hpp"
#include "common/log.hpp"
#include "common/mirror_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace nurvex::common {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t VERSION = 3;
const std::string BODY = "the body of the mirror, 8-byte aligned";

class MirrorFileTest : public ::testing::Test {
 protected:
  FileIdentity identity() const { return *regular_file_identity(file_); }
  void write_mirror_of(const FileIdentity& identity, std::uint64_t flags = 0) const {
    write_mirror(file_, identity, MirrorKind::Records, VERSION, flags,
                 [](const TextSink& sink) { sink(BODY); });
  }
  std::optional<Mirror> open(const FileIdentity& identity, MirrorKind kind = MirrorKind::Records,
                             std::uint32_t version = VERSION) const {
    return open_mirror(file_, identity, kind, version);
  }
  // Rewrites bytes of the file in place: same inode, same size.
  void poke(std::size_t at, char c) const {
    std::fstream out(file_, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(at));
    out.put(c);
  }

  tests::support::TempDir dir_{"nurvex-mirror"};
  fs::path file_ = dir_.path() / "chunks.json";
  // Larger than the two samples together, so that its middle is in neither.
  std::string text_ = "[" + std::string(20000, ' ') + "]";
};

TEST_F(MirrorFileTest, AMirrorOfTheFileAsItIsOpensWithItsBodyAndFlags) {
  write_file_atomic(file_, text_);
  write_mirror_of(identity(), MIRROR_CANONICAL);
  EXPECT_EQ(mirror_path(file_), dir_.path() / ".chunks.json.mirror");
  const std::optional<Mirror> mirror = open(identity());
  ASSERT_TRUE(mirror);
  EXPECT_EQ(mirror->body, BODY);
  EXPECT_EQ(mirror->flags, MIRROR_CANONICAL);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(mirror->body.data()) % 8, 0u);
}

TEST_F(MirrorFileTest, AnythingButTheExactVersionKindAndLayoutIsStale) {
  write_file_atomic(file_, text_);
  const FileIdentity made_for = identity();
  write_mirror_of(made_for);
  ASSERT_TRUE(open(made_for));
  EXPECT_FALSE(open(made_for, MirrorKind::FloatLists));
  EXPECT_FALSE(open(made_for, MirrorKind::Records, VERSION + 1));

  // The same text written again is a new file (another inode).
  write_file_atomic(file_, text_);
  EXPECT_NE(identity().inode, made_for.inode);
  EXPECT_FALSE(open(identity()));

  // A file that grew: its size is not the mirror's.
  write_mirror_of(identity());
  { std::ofstream(file_, std::ios::app | std::ios::binary) << ' '; }
  EXPECT_FALSE(open(identity()));

  // Bytes changed in place within a clock tick keep every field of the identity: the sample of
  // the file's first and last bytes tells.
  write_file_atomic(file_, text_);
  const FileIdentity sampled = identity();
  write_mirror_of(sampled);
  for (const std::size_t at : {std::size_t{1}, text_.size() - 2}) {
    poke(at, 'x');
    EXPECT_FALSE(open(sampled)) << at;
    poke(at, ' ');
    EXPECT_TRUE(open(sampled)) << at;
  }
}

TEST_F(MirrorFileTest, AMissingOrDamagedMirrorIsNone) {
  write_file_atomic(file_, text_);
  EXPECT_FALSE(open(identity()));
  write_mirror_of(identity());
  const std::string whole = read_file_bytes(mirror_path(file_));
  for (const std::size_t keep : {std::size_t{0}, std::size_t{7}, std::size_t{40}}) {
    write_file_atomic(mirror_path(file_), whole.substr(0, keep));
    EXPECT_FALSE(open(identity())) << keep;
  }
  std::string other_magic = whole;
  other_magic[0] = 'X';
  write_file_atomic(mirror_path(file_), other_magic);
  EXPECT_FALSE(open(identity()));
  // A folder where the mirror should be is no mirror either.
  fs::remove(mirror_path(file_));
  fs::create_directory(mirror_path(file_));
  EXPECT_FALSE(open(identity()));
}

TEST_F(MirrorFileTest, NoMirrorIsWrittenForAVersionThatIsGone) {
  write_file_atomic(file_, text_);
  const FileIdentity before = identity();
  write_file_atomic(file_, "[]");  // shorter than `before` says
  EXPECT_FALSE(file_sample_checksum(file_, before));
  write_mirror_of(before);
  EXPECT_FALSE(fs::exists(mirror_path(file_)));
  remove_mirror(file_);  // missing is fine
}

// A user who may only read the store: its readers leave the mirror to a writer, without a
// warning at every read.
TEST_F(MirrorFileTest, NothingIsWrittenOrLoggedInAFolderThisProcessMayNotWrite) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  write_file_atomic(file_, text_);
  fs::permissions(dir_.path(), fs::perms::owner_write, fs::perm_options::remove);
  const LogCapture log;
  write_mirror_of(identity());
  fs::permissions(dir_.path(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_FALSE(fs::exists(mirror_path(file_)));
  EXPECT_TRUE(log.messages().empty());
}

}  // namespace
}  // namespace nurvex::common
