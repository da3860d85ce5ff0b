// The coding root: layout, config.json, root paths and damaged files met at construction.
#include <unistd.h>

#include "common/errors.hpp"
#include "store_fixture.hpp"

namespace nurvex::coding::store::testing {
namespace {

class CwdGuard {
 public:
  explicit CwdGuard(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  ~CwdGuard() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST_F(StoreTest, DefaultRootIsCreatedInTheWorkingDirectory) {
  CwdGuard cwd(dir_);
  CodingContextStore fresh;
  const fs::path root = dir_ / ".nurvex_coding";
  EXPECT_EQ(fresh.root_path(), root);
  EXPECT_TRUE(fs::is_directory(root / "agents"));
  EXPECT_TRUE(fs::is_directory(root / "index"));
  EXPECT_EQ(read_text(root / "chunks.json"), "{}");
  // The index file is created only by the first write that needs it.
  EXPECT_FALSE(fs::exists(root / "index" / "global_index.json"));
  EXPECT_TRUE(fs::is_empty(root / "agents"));

  const std::string config_text = read_text(root / "config.json");
  Json config = parse(config_text);
  ASSERT_EQ(config.size(), 4u);
  auto it = config.begin();
  EXPECT_EQ(it.key(), "version");
  EXPECT_EQ(*it, "1.0.0");
  ++it;
  EXPECT_EQ(it.key(), "created_at");
  ++it;
  EXPECT_EQ(it.key(), "stale_days_threshold");
  EXPECT_EQ(*it, 30);
  ++it;
  EXPECT_EQ(it.key(), "module");
  EXPECT_EQ(*it, "nurvex_coding");
  // The exact text: two-space indent, the keys in this order and no newline after the closing
  // brace.
  EXPECT_EQ(config_text, "{\n  \"version\": \"1.0.0\",\n  \"created_at\": \"" +
                             config["created_at"].get<std::string>() +
                             "\",\n  \"stale_days_threshold\": 30,\n  \"module\": \"nurvex_coding\"\n}");
  EXPECT_EQ(fresh.config(), config);
}

TEST_F(StoreTest, RootTextIsMadeAbsoluteLexically) {
  CwdGuard cwd(dir_);
  const fs::path here = fs::current_path();
  const struct {
    std::string text;
    fs::path expected;
  } cases[] = {
      {"", here},
      {".", here},
      {"a//b/./c/", here / "a/b/c"},
      {"a/../b", here / "a/../b"},
      {(dir_ / "x//y/.").string(), dir_ / "x/y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodingContextStore(c.text).root_path(), c.expected) << c.text;
  }
}

TEST_F(StoreTest, RelativeRootUnderTheFileSystemRootHasOneLeadingSeparator) {
  CwdGuard cwd("/");
  const fs::path relative = (dir_ / "r").relative_path();
  // Starting from "/", a relative path such as tmp/x/r must come out as "/tmp/x/r" with a single
  // leading slash.
  EXPECT_EQ(CodingContextStore(relative.string()).root_path().string(), (dir_ / "r").string());
}

TEST_F(StoreTest, SecondConstructionChangesNothingOnDisk) {
  const std::string chunks = read_text(root_ / "chunks.json");
  const std::string config = read_text(root_ / "config.json");
  CodingContextStore again(root_.string());
  EXPECT_EQ(read_text(root_ / "chunks.json"), chunks);
  EXPECT_EQ(read_text(root_ / "config.json"), config);
}

TEST_F(StoreTest, DamagedConfigFile) {
  const struct {
    const char* name;
    std::string content;
    bool builds;
  } cases[] = {
      {"empty file", "", false},
      {"not JSON", "{\"version\": ", false},
      {"not UTF-8", "{\"a\": \"\xff\"}", false},
      {"empty list", "[]", true},
      {"null", "null", true},
  };
  for (const auto& c : cases) {
    write_text(root_ / "config.json", c.content);
    if (c.builds) {
      CodingContextStore built(root_.string());
      EXPECT_EQ(built.config(), parse(c.content)) << c.name;
    } else {
      EXPECT_THROW(CodingContextStore(root_.string()), CorruptFileError) << c.name;
    }
    // Whether construction fails or succeeds, the config file keeps the text written into it.
    EXPECT_EQ(read_text(root_ / "config.json"), c.content) << c.name;
  }
}

TEST_F(StoreTest, ConfigThatIsADirectoryFailsConstruction) {
  fs::remove(root_ / "config.json");
  fs::create_directory(root_ / "config.json");
  EXPECT_THROW(CodingContextStore(root_.string()), IoError);
}

TEST_F(StoreTest, PlainFileWhereAFolderBelongsFailsConstruction) {
  write_text(dir_ / "blocked", "x");
  EXPECT_THROW(CodingContextStore((dir_ / "blocked").string()), IoError);
  fs::create_directory(dir_ / "r2");
  write_text(dir_ / "r2" / "agents", "x");
  EXPECT_THROW(CodingContextStore((dir_ / "r2").string()), IoError);
}

TEST_F(StoreTest, DamagedChunksFileIsLeftAloneAtConstruction) {
  write_text(root_ / "chunks.json", "not json");
  CodingContextStore again(root_.string());
  EXPECT_EQ(read_text(root_ / "chunks.json"), "not json");
}

}  // namespace
}  // namespace nurvex::coding::store::testing
