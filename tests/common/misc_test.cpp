// Hashing, checksums, random ids and the logger.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/crc32.hpp"
#include "common/hash.hpp"
#include "common/log.hpp"

namespace nurvex::common {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(std::string_view("\0", 1)),
            "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
}

// CRC-32 a bit at a time, as its definition reads.
std::uint32_t crc32_bitwise(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc ^= static_cast<unsigned char>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string sample_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
  return bytes;
}

TEST(Crc32, EveryLengthAndPlaceGivesTheChecksumOfItsDefinition) {
  EXPECT_EQ(crc32_of("123456789"), 0xCBF43926u);  // the check value of CRC-32
  EXPECT_EQ(crc32_of(""), 0u);
  const std::string bytes = sample_bytes(4096 + 64);
  // Short texts, the lengths around each way of folding, at every alignment.
  for (std::size_t at = 0; at < 16; ++at) {
    for (const std::size_t size : {1, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 191, 192, 255,
                                   256, 257, 1000, 4096}) {
      const std::string_view text = std::string_view(bytes).substr(at, size);
      ASSERT_EQ(crc32_of(text), crc32_bitwise(text)) << "at " << at << ", " << size << " bytes";
    }
  }
  const std::string ones(300, '\xff');
  EXPECT_EQ(crc32_of(ones), crc32_bitwise(ones));
}

TEST(Crc32, EachTextsChecksumIsItsOwnWhereverTheThreadsCutThem) {
  const std::string large = sample_bytes(20u << 20);
  const std::string_view all = large;
  // Texts that lie across the cuts of several threads, empty ones, and many small ones.
  const std::vector<std::vector<std::string_view>> cases = {
      {},
      {"", "", ""},
      {"123456789"},
      {all},
      {all.substr(0, 9u << 20), "", all.substr(17, 1), all.substr(9u << 20)},
      [&] {
        std::vector<std::string_view> small;
        for (std::size_t at = 0; at + 6000 <= all.size(); at += 6007) small.push_back(all.substr(at, 6000));
        small.push_back(all.substr(1, (6u << 20) + 5));
        return small;
      }(),
  };
  for (const std::vector<std::string_view>& texts : cases) {
    const std::vector<std::uint32_t> crcs = crc32_of_each(texts);
    ASSERT_EQ(crcs.size(), texts.size());
    for (std::size_t t = 0; t < texts.size(); ++t) {
      EXPECT_EQ(crcs[t], crc32_of(texts[t])) << "text " << t << " of " << texts.size();
    }
  }
}

// xxxxxxxx-xxxx-4xxx-Vxxx-xxxxxxxxxxxx with lower-case hex digits and V in 8, 9, a, b.
bool is_uuid4_text(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = id[i];
    if (hyphen != (c == '-')) return false;
    if (!hyphen && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

TEST(Uuid4, VersionFourTextAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = uuid4();
    EXPECT_TRUE(is_uuid4_text(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Logger, CaptureCollectsAndRestores) {
  const Logger vectors("coding.vectors");
  {
    LogCapture outer;
    {
      LogCapture inner;
      vectors.error("[CodingVectorStore] failed");
      Logger("retrieval").warning("slow");
      EXPECT_THAT(inner.messages(), ::testing::ElementsAre("[CodingVectorStore] failed", "slow"));
      const auto entries = inner.entries();
      ASSERT_EQ(entries.size(), 2u);
      EXPECT_EQ(entries[0].level, LogLevel::Error);
      EXPECT_EQ(entries[0].logger, "coding.vectors");
      EXPECT_EQ(entries[1].level, LogLevel::Warning);
      EXPECT_EQ(entries[1].logger, "retrieval");
    }
    vectors.warning("after inner");
    EXPECT_THAT(outer.messages(), ::testing::ElementsAre("after inner"));
  }
}

TEST(Logger, AFilterTakesWhatItAsksForAndPassesTheRestOn) {
  LogCapture outer;
  std::vector<std::string> taken;
  {
    const LogFilter filter(
        [&taken](LogLevel level, std::string_view logger, std::string_view message) {
          if (level != LogLevel::Error || logger != "embedding") return false;
          taken.emplace_back(message);
          return true;
        });
    Logger("embedding").error("call failed");
    Logger("embedding").warning("batch of 3");
    Logger("coding").error("other module");
  }
  Logger("embedding").error("after the filter");
  EXPECT_THAT(taken, ::testing::ElementsAre("call failed"));
  EXPECT_THAT(outer.messages(),
              ::testing::ElementsAre("batch of 3", "other module", "after the filter"));
}

TEST(Logger, AFilterPassesToStandardErrorWhenNoSinkWasSet) {
  ::testing::internal::CaptureStderr();
  {
    const LogFilter filter(
        [](LogLevel, std::string_view, std::string_view message) { return message == "drop"; });
    Logger("any").warning("drop");
    Logger("any").warning("keep");
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "keep\n");
}

TEST(Logger, DefaultSinkWritesBareLineToStandardError) {
  ::testing::internal::CaptureStderr();
  Logger("any").error("plain message");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "plain message\n");
}

TEST(Logger, ConcurrentLoggingLosesNothing) {
  LogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      const Logger logger("worker");
      for (int i = 0; i < 250; ++i) logger.warning("tick");
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(capture.messages().size(), 1000u);
}

}  // namespace
}  // namespace nurvex::common
