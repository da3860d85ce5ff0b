// Folder nodes, path dispatch and the files, sessions, snapshots and stats folders.
#include "vfs_fixture.hpp"

#include "coding/vfs/coding_file_node.hpp"
#include "coding/vfs/language_extensions.hpp"

namespace nurvex::coding::vfs::testing {
namespace {

// Expected listing entries: a node carries only these three members.
Json dir(const std::string& name, const std::string& path) {
  return Json{{"name", name}, {"path", path}, {"type", "directory"}};
}
Json file(const std::string& name, const std::string& path) {
  return Json{{"name", name}, {"path", path}, {"type", "file"}};
}

// An empty path and any run of slashes all mean the root, which lists four fixed folders in this
// order.
TEST_F(VfsTest, RootPathsListTheFourRootFolders) {
  const Json roots = Json::array({dir("files", "files"), dir("sessions", "sessions"),
                                  dir("snapshots", "snapshots"), dir("stats", "stats")});
  for (const char* path : {"", "/", "///"}) EXPECT_EQ(view().list_dir("a", path), roots) << path;
  EXPECT_FALSE(fs::exists(store_._get_agent_path("a")));  // the root listing reads nothing
}

// Only the root folder name is lower-cased before matching. A leading space, the singular form, or
// an empty segment from a double slash matches nothing, and the listing is an empty array.
TEST_F(VfsTest, RootFolderNamesMatchAfterLowerCasingOnly) {
  save_contexts("a", Json::array({context("abcdef123", "app.py", "python")}));
  const Json files = Json::array({dir("python (1)", "files/python")});
  for (const char* path : {"files", "files/", "/files", "FILES", "Files"}) {
    EXPECT_EQ(view().list_dir("a", path), files) << path;
  }
  for (const char* path : {"unknown", " files", "snapshot", "files//python"}) {
    EXPECT_EQ(view().list_dir("a", path), Json::array()) << path;
  }
  // The language part keeps its case: Python is not python.
  EXPECT_EQ(view().list_dir("a", "Files/Python"), Json::array());
  EXPECT_EQ(view().list_dir("a", "FILES/python").size(), 1u);
}

// _node keeps only the name, the type and the path trimmed of leading and trailing slashes,
// whatever size, time, content type, id, language or counts it is given.
TEST_F(VfsTest, NodesCarryOnlyNameTrimmedPathAndType) {
  EXPECT_EQ(CodingFileSystem::_node("b", false, "/a/b/", 5, "2024-01-01T00:00:00", "json", "id1",
                                    "python", 3, 4),
            file("b", "a/b"));
  EXPECT_EQ(CodingFileSystem::_node("a", true, "a"), dir("a", "a"));

  // A default CodingFileNode has size 0, content type file, no id and a filled last_modified.
  // Equality compares all members, so changing token_estimate alone makes a copy differ.
  CodingFileNode node{.name = "x", .path = "//x/y//", .type = "file"};
  EXPECT_EQ(node.to_dict(), file("x", "x/y"));
  EXPECT_EQ(node.size, 0);
  EXPECT_EQ(node.content_type, "file");
  EXPECT_FALSE(node.id.has_value());
  EXPECT_FALSE(node.last_modified.empty());
  CodingFileNode copy = node;
  EXPECT_EQ(copy, node);
  copy.token_estimate = 1;
  EXPECT_NE(copy, node);
}

// Rows 4 and 5 both list .h last, so that extension occurs in two rows.
TEST_F(VfsTest, LanguageExtensionTableHasItsTwentyTwoRows) {
  ASSERT_EQ(LANGUAGE_EXTENSIONS.size(), 22u);
  EXPECT_EQ(LANGUAGE_EXTENSIONS.front().language, "python");
  EXPECT_EQ(LANGUAGE_EXTENSIONS.front().extensions, (std::vector<std::string>{".py", ".pyw", ".pyi"}));
  EXPECT_EQ(LANGUAGE_EXTENSIONS[4].extensions.back(), ".h");
  EXPECT_EQ(LANGUAGE_EXTENSIONS[5].extensions.back(), ".h");
  EXPECT_EQ(LANGUAGE_EXTENSIONS.back().language, "xml");
}

// An agent without files shows a single "(empty)" folder whose path is files itself.
TEST_F(VfsTest, FilesFolderCountsLanguagesInCodePointOrder) {
  EXPECT_EQ(view().list_dir("new", "files"), Json::array({dir("(empty)", "files")}));
  EXPECT_EQ(view().list_dir("new", "files/python"), Json::array());

  Json nameless = context("nameless1", "x.py", "python");
  nameless["file_name"] = nullptr;
  save_contexts("a", Json::array({context("p1aaaaaaaa", "a.py", "python"),
                                  context("g1", "main.go", "go"), nameless,
                                  context("o1", "notes", "other"), context("u1", "U.x", "Upper"),
                                  context("n1", "odd", nullptr), context("n2", "odd2", 7)}));
  // Folders sort by code point, so Upper comes before go. Records whose language is null or not a
  // string are left out. The record with a null file_name still counts, which makes python (2).
  EXPECT_EQ(view().list_dir("a", "files"),
            Json::array({dir("Upper (1)", "files/Upper"), dir("go (1)", "files/go"),
                         dir("other (1)", "files/other"), dir("python (2)", "files/python")}));
}

// Each entry is named by file_name. Its path is the first eight characters of the id, an
// underscore and file_name, and a missing id gives unknown.
TEST_F(VfsTest, LanguageFolderListsItsFilesInStoredOrder) {
  Json nameless = context("nameless1", "x.py", "python");
  nameless["file_name"] = nullptr;
  Json bad_tokens = context("badtok12", "bad.py", "python");
  bad_tokens["token_estimate"] = "many";
  Json no_id = context("", "noid.py", "python");
  no_id.erase("id");
  save_contexts("a", Json::array({context("12345678abcdef", "server.py", "python"),
                                  context("g1", "main.go", "go"), nameless, bad_tokens,
                                  context("ab", "server.py", "python"), no_id,
                                  context("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "u.py", "python")}));
  // The record with a null file_name and the one with a non-number token estimate are left out.
  // Two records named server.py stay apart through their ids. The multi-byte id keeps eight of its
  // nine repeated byte pairs, so the cut counts characters, not bytes.
  EXPECT_EQ(view().list_dir("a", "files/python"),
            Json::array({file("server.py", "files/python/12345678_server.py"),
                         file("server.py", "files/python/ab_server.py"),
                         file("noid.py", "files/python/unknown_noid.py"),
                         file("u.py", "files/python/\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9_u.py")}));
  EXPECT_EQ(view().list_dir("a", "files/Python"), Json::array());
  EXPECT_EQ(view().list_dir("a", "files/nosuch"), Json::array());
  // A deeper path lists nothing but still reads (and so creates) the agent's files.
  EXPECT_EQ(view().list_dir("fresh", "files/python/x"), Json::array());
  EXPECT_TRUE(fs::exists(store_._get_agent_path("fresh") / "file_contexts.json"));
}

// A file_contexts.json that is not JSON makes list_dir throw CorruptFileError instead of listing
// nothing.
TEST_F(VfsTest, FilesFolderReadErrorsReachTheCaller) {
  fs::create_directories(store_._get_agent_path("a"));
  std::ofstream(store_._get_agent_path("a") / "file_contexts.json") << "{not json";
  EXPECT_THROW(view().list_dir("a", "files"), CorruptFileError);
}

// Only the last 20 of the 26 sessions are listed, so entry 0 is session 6.
TEST_F(VfsTest, SessionsFolderListsTheLastTwenty) {
  EXPECT_EQ(view().list_dir("a", "sessions"), Json::array());
  Json sessions = Json::array();
  for (int i = 0; i < 25; ++i) {
    sessions.push_back(Json{{"session_id", "session-number-" + std::to_string(i)},
                            {"started_at", "2024-01-01T00:00:00"}});
  }
  sessions.push_back(Json{{"started_at", nullptr}});
  save_sessions("a", sessions);
  const Json listed = view().list_dir("a", "sessions");
  ASSERT_EQ(listed.size(), 20u);
  // A name is "session_" plus the first 12 characters of the id plus ".json", for example
  // session-numb from session-number-6. The path leaves out the "session_" part.
  EXPECT_EQ(listed[0], file("session_session-numb.json", "sessions/session-numb.json"));
  // The session without an id is last and gives unknown.
  EXPECT_EQ(listed[19], file("session_unknown.json", "sessions/unknown.json"));
  EXPECT_EQ(view().list_dir("a", "sessions/x"), Json::array());

  // A session id that is not a string makes the listing throw.
  save_sessions("b", Json::array({Json{{"session_id", 12}}}));
  EXPECT_THROW(view().list_dir("b", "sessions"), CorruptFileError);
}

// Without an object store, the snapshots folder and any path below it list a single placeholder
// file.
TEST_F(VfsTest, SnapshotsFolderWithoutObjectStoreShowsThePlaceholder) {
  view_without_snapshots();
  const Json placeholder = Json::array({file("(no .nurvex initialized)", "snapshots")});
  EXPECT_EQ(view_->list_dir("a", "snapshots"), placeholder);
  EXPECT_EQ(view_->list_dir("a", "snapshots/x"), placeholder);
}

// The log is asked for 20 entries. A name is the first eight characters of the sha, an underscore,
// the message cut to 40 characters, and ".json". A path holds only the sha prefix. A missing sha
// gives unknown, and a missing message gives snapshot, while an empty message stays empty.
TEST_F(VfsTest, SnapshotsFolderListsTheLog) {
  auto dag = std::make_unique<RecordingDag>();
  dag->log_result = Json::array(
      {Json{{"sha", "0123456789abcdef"}, {"message", std::string(50, 'm')}, {"timestamp", "t"}},
       Json{{"message", ""}}, Json{{"sha", "abc"}}});
  view_with(std::move(dag));
  EXPECT_EQ(view_->list_dir("a", "snapshots"),
            Json::array({file("01234567_" + std::string(40, 'm') + ".json", "snapshots/01234567.json"),
                         file("unknown_.json", "snapshots/unknown.json"),
                         file("abc_snapshot.json", "snapshots/abc.json")}));
  EXPECT_EQ(recording_->calls, (std::vector<std::string>{"set_agent a", "log 20"}));
  EXPECT_EQ(view_->list_dir("a", "snapshots/x"), Json::array());

  // Any failure in the listing lists nothing.
  recording_->log_result = Json::array({Json{{"sha", 5}}});
  EXPECT_EQ(view_->list_dir("a", "snapshots"), Json::array());
  recording_->log_result = Json::array();
  recording_->fail_on = "log";
  EXPECT_EQ(view_->list_dir("a", "snapshots"), Json::array());
}

// With the real store, one commit lists one entry, and another agent's folder stays empty.
TEST_F(VfsTest, SnapshotsFolderOfARealStore) {
  EXPECT_EQ(view().list_dir("a", "snapshots"), Json::array());
  const auto sha = view().commit_snapshot("a", "first snapshot");
  ASSERT_TRUE(sha.has_value());
  EXPECT_EQ(view().list_dir("a", "snapshots"),
            Json::array({file(sha->substr(0, 8) + "_first snapshot.json",
                              "snapshots/" + sha->substr(0, 8) + ".json")}));
  EXPECT_EQ(view().list_dir("b", "snapshots"), Json::array());
}

// The stats folder lists the same two fixed reports for any agent and matches its name
// case-insensitively. A path below a report lists nothing.
TEST_F(VfsTest, StatsFolderHoldsTheTwoReports) {
  const Json reports = Json::array({file("overview.json", "stats/overview.json"),
                                    file("token_savings.json", "stats/token_savings.json")});
  EXPECT_EQ(view().list_dir("anyone", "stats"), reports);
  EXPECT_EQ(view().list_dir("anyone", "/STATS/"), reports);
  EXPECT_EQ(view().list_dir("anyone", "stats/overview.json"), Json::array());
}

}  // namespace
}  // namespace nurvex::coding::vfs::testing
