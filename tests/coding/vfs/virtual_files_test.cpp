// Reading, writing and deleting virtual files by path.
#include "vfs_fixture.hpp"

#include "common/paths.hpp"

namespace nurvex::coding::vfs::testing {
namespace {

// The id prefix before the underscore in the last segment picks the record. The language folder,
// extra depth, the case of files, a trailing slash and the name after the underscore are all
// ignored. Three characters are enough when only one id starts with them. The result holds the
// content, ten metadata members, and the language as type.
TEST_F(VfsTest, ReadingCachedFilesByTheirIdPrefix) {
  store_.store_file_chunks("a", "src/server.py", Json::array({Json{{"token_count", 3}}}), "python");
  Json written = context("abc12345-rest", "notes.md", "markdown", 9);
  written["content"] = "# Notes";
  written["keywords"] = Json::array({"n"});
  written["line_count"] = nullptr;
  Json records = store_._load_agent_data("a", "file_contexts");
  records.push_back(written);
  save_contexts("a", records);
  // records[0] is the record store_file_chunks wrote, so its id, its times and its access count of
  // 1 come from the store.
  const Json stored = records[0];
  const std::string id8 = stored["id"].get<std::string>().substr(0, 8);

  const Json expected = Json{{"content", ""},
                             {"metadata", Json{{"file_path", "src/server.py"}, {"language", "python"},
                                               {"line_count", 0}, {"size_bytes", 0},
                                               {"content_hash", ""}, {"token_estimate", 3},
                                               {"access_count", 1}, {"created_at", stored["created_at"]},
                                               {"last_accessed_at", stored["last_accessed_at"]},
                                               {"keywords", Json::array()}}},
                             {"type", "python"}};
  for (const std::string& path : std::vector<std::string>{"files/python/" + id8 + "_server.py", "FILES/any/" + id8 + "_x",
                                 "/files/a/b/c/" + id8 + "_/", "files/python/" + id8.substr(0, 3) + "_"}) {
    EXPECT_EQ(view().read_file("a", path), expected) << path;
  }
  // The hand-written record has no access_count, so it reads as 0.
  const auto notes = view().read_file("a", "files/markdown/abc12345_notes.md");
  ASSERT_TRUE(notes.has_value());
  EXPECT_EQ((*notes)["content"], "# Notes");
  EXPECT_EQ((*notes)["type"], "markdown");
  EXPECT_EQ((*notes)["metadata"]["line_count"], nullptr);  // as stored
  EXPECT_EQ((*notes)["metadata"]["keywords"], Json::array({"n"}));
  EXPECT_EQ((*notes)["metadata"]["access_count"], 0);
  // A prefix that no id starts with, or a path with no file segment, reads as nullopt.
  EXPECT_EQ(view().read_file("a", "files/python/ffffffff_server.py"), std::nullopt);
  EXPECT_EQ(view().read_file("a", "files/python"), std::nullopt);
  // Reading counts no access.
  EXPECT_EQ(store_._load_agent_data("a", "file_contexts")[0]["access_count"], 1);
}

// Paths without an id prefix, unknown roots, unknown or differently cased report names, and bare
// folders all read as nullopt before the store is touched.
TEST_F(VfsTest, PathsThatNameNothingReadAsNoneWithoutReadingTheStore) {
  for (const char* path : {"", "files", "files/python/_server.py", "files/python/server.py",
                           "unknown/x", "stats/other.json", "stats/Overview.json", "sessions"}) {
    EXPECT_EQ(view().read_file("new", path), std::nullopt) << path;
  }
  EXPECT_FALSE(fs::exists(store_._get_agent_path("new")));
}

// A session is found by the first id that starts with the file name after the .json endings are
// removed. An empty name therefore matches the first session. Its content is the session dumped in
// the default indented style, with empty metadata and type json.
TEST_F(VfsTest, ReadingSessionsAndReports) {
  const Json first = Json{{"session_id", "0123456789abcdef"}, {"tokens_stored", 5}};
  const Json second = Json{{"session_id", "0123456789abXX"}, {"agent_id", "a"}};
  save_sessions("a", Json::array({first, second}));
  auto json_file = [](const Json& value) {
    return Json{{"content", common::dump_json(value)}, {"metadata", Json::object()}, {"type", "json"}};
  };
  EXPECT_EQ(view().read_file("a", "sessions/0123456789ab.json"), json_file(first));
  EXPECT_EQ(view().read_file("a", "sessions/0123456789abX.json.json"), json_file(second));
  EXPECT_EQ(view().read_file("a", "sessions/.json"), json_file(first));
  EXPECT_EQ(view().read_file("a", "sessions/zzz.json"), std::nullopt);
  EXPECT_EQ(common::dump_json(first), "{\n  \"session_id\": \"0123456789abcdef\",\n  \"tokens_stored\": 5\n}");

  // Report paths are trimmed of outer slashes. overview_token_savings reads as the overview, so
  // overview is matched first and without the .json ending.
  EXPECT_EQ(view().read_file("a", "/stats/token_savings.json/"),
            json_file(store_.get_token_savings_report("a")));
  EXPECT_EQ(view().read_file("a", "stats/overview.json"), json_file(store_.get_stats("a")));
  EXPECT_EQ(view().read_file("a", "stats/overview_token_savings"), json_file(store_.get_stats("a")));

  // A null session id makes the read throw CorruptFileError.
  save_sessions("b", Json::array({Json{{"session_id", nullptr}}}));
  EXPECT_THROW(view().read_file("b", "sessions/x.json"), CorruptFileError);
}

// A snapshot is read by the part before the first underscore, with .json removed. The listed path
// and the listed name therefore both export abcdef12. The content is indented JSON, and commit_sha
// is put in the metadata.
TEST_F(VfsTest, ReadingSnapshotsByListedPathOrName) {
  view_without_snapshots();
  EXPECT_EQ(view_->read_file("a", "snapshots/abcdef12.json"), std::nullopt);

  auto dag = std::make_unique<RecordingDag>();
  dag->export_result = Json{{"entries", Json::array()}};
  view_with(std::move(dag));
  const Json expected = Json{{"content", "{\n  \"entries\": []\n}"},
                             {"metadata", Json{{"commit_sha", "abcdef12"}}},
                             {"type", "json"}};
  EXPECT_EQ(view_->read_file("a", "snapshots/abcdef12.json"), expected);
  EXPECT_EQ(view_->read_file("a", "snapshots/abcdef12_my message.json"), expected);
  EXPECT_EQ(recording_->calls, (std::vector<std::string>{"set_agent a", "export_state abcdef12",
                                                         "set_agent a", "export_state abcdef12"}));
  // A failing export reads as nullopt.
  recording_->fail_on = "export_state";
  EXPECT_EQ(view_->read_file("a", "snapshots/abcdef12.json"), std::nullopt);
}

// The listed path and the listed name of a real snapshot read the same state, and it carries the
// full commit sha.
TEST_F(VfsTest, ReadingARealSnapshot) {
  store_.store_file_chunks("a", "one.py", Json::array(), "python");
  const auto sha = view().commit_snapshot("a", "m");
  ASSERT_TRUE(sha.has_value());
  const Json listed = view().list_dir("a", "snapshots");
  const auto by_path = view().read_file("a", listed[0]["path"].get<std::string>());
  const auto by_name = view().read_file("a", "snapshots/" + listed[0]["name"].get<std::string>());
  ASSERT_TRUE(by_path.has_value());
  EXPECT_EQ(by_path, by_name);
  EXPECT_EQ(common::parse_json((*by_path)["content"].get<std::string>())["sha"], *sha);
  EXPECT_EQ(view().read_file("a", "snapshots/zz.json"), std::nullopt);
}

// file_path comes from metadata. If metadata has none, it is virtual/ plus the second and third
// path segments, so files/python/lib/app.py gives virtual/python/lib. The language is the second
// segment as written, even when it is empty. session_id and content_summary default to empty
// strings, keywords default to an empty array, and unknown metadata members are ignored.
TEST_F(VfsTest, WritingUsesThePathPartsAndMetadataDefaults) {
  struct Case {
    std::string path;
    Json metadata;
    std::string file_path, language, session_id, summary;
    Json keywords;
  };
  const std::vector<Case> cases = {
      {"files/python/app.py", nullptr, "virtual/python/app.py", "python", "", "", Json::array()},
      {"/FILES/Python/app.py/", Json::object(), "virtual/Python/app.py", "Python", "", "",
       Json::array()},
      {"files//app.py", nullptr, "virtual//app.py", "", "", "", Json::array()},
      {"files/python/lib/app.py", nullptr, "virtual/python/lib", "python", "", "", Json::array()},
      {"files/go/x.go", Json{{"file_path", "src/app.go"}, {"session_id", "s1"}, {"other", 1}},
       "src/app.go", "go", "s1", "", Json::array()},
      {"files/go/y.go", Json{{"keywords", Json::array({"k"})}, {"content_summary", "sum"}},
       "virtual/go/y.go", "go", "", "sum", Json::array({"k"})},
      // Null means none for these three.
      {"files/go/n.go",
       Json{{"keywords", nullptr}, {"session_id", nullptr}, {"content_summary", nullptr}},
       "virtual/go/n.go", "go", "", "", Json::array()},
  };
  for (const Case& c : cases) {
    const auto id = view().write_file("w", c.path, "body", c.metadata);
    ASSERT_TRUE(id.has_value()) << c.path;
    Json record;
    for (const Json& r : store_._load_agent_data("w", "file_contexts")) {
      if (r["id"] == *id) record = r;
    }
    EXPECT_EQ(record["file_path"], common::normalize_path(c.file_path)) << c.path;
    EXPECT_EQ(record["language"], c.language) << c.path;
    EXPECT_EQ(record["session_id"], c.session_id) << c.path;
    EXPECT_EQ(record["content_summary"], c.summary) << c.path;
    EXPECT_EQ(record["keywords"], c.keywords) << c.path;
    EXPECT_EQ(record["content"], "body") << c.path;
  }
  // A null file_path is refused, unlike the three members that take null as none.
  EXPECT_THROW(view().write_file("w", "files/go/z.go", "b", Json{{"file_path", nullptr}}),
               InvalidInputError);
  // Other wrong types stay refused.
  for (const Json& metadata :
       {Json{{"keywords", "k"}}, Json{{"keywords", 1}}, Json{{"session_id", 5}},
        Json{{"content_summary", Json::array()}}, Json{{"session_id", Json::object()}}}) {
    EXPECT_THROW(view().write_file("w", "files/go/z.go", "b", metadata), InvalidInputError)
        << metadata;
  }
}

// Writing and deleting work only under files, and they need a name segment. Deleting also needs an
// id prefix before an underscore. Refused calls return nullopt or false before any agent folder is
// made.
TEST_F(VfsTest, PathsOutsideFilesAreRefusedWithoutTouchingTheStore) {
  for (const char* path : {"files/python", "sessions/a/b.json", "snapshots/a/b", "stats/a/b", "x/y/z"}) {
    EXPECT_EQ(view().write_file("new", path, "x"), std::nullopt) << path;
    EXPECT_FALSE(view().delete_file("new", path)) << path;
  }
  for (const char* path : {"files/python/_app.py", "files/python/app.py", "files/python/lib/app.py"}) {
    EXPECT_FALSE(view().delete_file("new", path)) << path;
  }
  EXPECT_FALSE(fs::exists(store_._get_agent_path("new")));
}

// The written file is listed by the first eight characters of its new id. The line count 1, the
// size of 12 bytes and the token estimate 3 are all derived from the body.
TEST_F(VfsTest, WriteListReadDeleteRoundTrip) {
  const auto id = view().write_file("a", "files/python/app.py", "print('hi')\n");
  ASSERT_TRUE(id.has_value());
  const std::string listed_path = "files/python/" + id->substr(0, 8) + "_app.py";
  EXPECT_EQ(view().list_dir("a", "files"),
            Json::array({Json{{"name", "python (1)"}, {"path", "files/python"}, {"type", "directory"}}}));
  EXPECT_EQ(view().list_dir("a", "files/python"),
            Json::array({Json{{"name", "app.py"}, {"path", listed_path}, {"type", "file"}}}));
  const auto read = view().read_file("a", listed_path);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ((*read)["content"], "print('hi')\n");
  EXPECT_EQ((*read)["type"], "python");
  EXPECT_EQ((*read)["metadata"]["file_path"], "virtual/python/app.py");
  EXPECT_EQ((*read)["metadata"]["line_count"], 1);
  EXPECT_EQ((*read)["metadata"]["size_bytes"], 12);
  EXPECT_EQ((*read)["metadata"]["token_estimate"], 3);

  EXPECT_FALSE(view().delete_file("a", "files/python/ffffffff_app.py"));
  // The language folder of the path is not looked at.
  EXPECT_TRUE(view().delete_file("a", "files/other/" + id->substr(0, 4) + "_x"));
  // Deleting the only record brings back the "(empty)" folder, and a second delete returns false.
  EXPECT_EQ(view().list_dir("a", "files"),
            Json::array({Json{{"name", "(empty)"}, {"path", "files"}, {"type", "directory"}}}));
  EXPECT_EQ(view().read_file("a", listed_path), std::nullopt);
  EXPECT_FALSE(view().delete_file("a", listed_path));
}

// The prefixes 1a2b3c4d and 1a2b are each shared by more than one id. Reads through them give
// nullopt, deletes return false, and the stored records stay unchanged.
TEST_F(VfsTest, AnIdPrefixSharedBySeveralRecordsReadsAndDeletesNothing) {
  const Json records = Json::array({context("1a2b3c4d-one", "one.py", "python"),
                                    context("1a2b3c4d-two", "two.py", "go"),
                                    context("1a2b3c4e-three", "three.py", "go")});
  save_contexts("a", records);
  for (const char* path :
       {"files/python/1a2b3c4d_one.py", "files/go/1a2b3c4d_two.py", "files/go/1a2b_x"}) {
    EXPECT_EQ(view().read_file("a", path), std::nullopt) << path;
    EXPECT_FALSE(view().delete_file("a", path)) << path;
  }
  EXPECT_EQ(store_._load_agent_data("a", "file_contexts"), records);

  // A prefix that only one record has still names it.
  const auto three = view().read_file("a", "files/go/1a2b3c4e_three.py");
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ((*three)["metadata"]["file_path"], "src/three.py");
  // Deleting removes only the matched record and keeps the others in their order.
  EXPECT_TRUE(view().delete_file("a", "files/go/1a2b3c4e_three.py"));
  EXPECT_EQ(store_._load_agent_data("a", "file_contexts"), Json::array({records[0], records[1]}));
}

}  // namespace
}  // namespace nurvex::coding::vfs::testing
