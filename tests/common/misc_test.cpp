// Hashing, random ids and the logger.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
