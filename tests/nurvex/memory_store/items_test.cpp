// Documents, checkpoints and activity logs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/errors.hpp"
#include "tests/nurvex/memory_store/store_fixture.hpp"

namespace nurvex::memory_store {
namespace {

using testing::MemoryStoreTest;

// The keys follow the record's own iteration order, so comparing them with a fixed list checks
// their order as well as their names.
std::vector<std::string> keys_of(const Json& record) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  return keys;
}

// A document record holds exactly seven keys, in a fixed order, with the type and metadata filled
// in when the caller leaves them out.
TEST_F(MemoryStoreTest, DocumentRecordShape) {
  auto store = open_store();
  const std::string id = store->add_document(
      "a", {.filename = "notes.md", .content = "héllo", .folder = "references",
            .metadata = {{"k", 1}}});
  const Json record = store->get_document_by_id("a", id);
  EXPECT_EQ(keys_of(record), (std::vector<std::string>{"id", "filename", "content", "content_type",
                                                       "size_bytes", "created_at", "metadata"}));
  EXPECT_EQ(record["id"], id);
  EXPECT_EQ(record["filename"], "notes.md");
  EXPECT_EQ(record["content"], "héllo");
  // No content_type was given, and markdown is used.
  EXPECT_EQ(record["content_type"], "markdown");
  // "héllo" is 5 characters, but é takes two bytes in UTF-8, so the size is 6.
  EXPECT_EQ(record["size_bytes"], 6);  // UTF-8 bytes
  EXPECT_EQ(record["metadata"], Json({{"k", 1}}));

  const std::string plain = store->add_document(
      "a", {.filename = "raw.txt", .content = "x", .content_type = "text"});
  EXPECT_EQ(store->get_document_by_id("a", plain)["content_type"], "text");
  EXPECT_EQ(store->get_document_by_id("a", plain)["metadata"], Json::object());
  // Metadata that is not a Json object is rejected with InvalidInputError instead of being stored.
  EXPECT_THROW(store->add_document("a", {.metadata = "not an object"}), InvalidInputError);
}

// Documents with no folder count as "knowledge", an unknown folder name such as "misc" is kept as
// given, and listings are newest first.
TEST_F(MemoryStoreTest, DocumentsAreListedAndCountedByFolder) {
  auto store = open_store();
  store->add_document("a", {.filename = "k1.md"});
  store->add_document("a", {.filename = "r1.md", .folder = "references"});
  store->add_document("a", {.filename = "k2.md"});
  store->add_document("a", {.filename = "odd.md", .folder = "misc"});
  store->add_document("b", {.filename = "other.md"});
  EXPECT_EQ(field_of(store->list_documents("a", "knowledge"), "filename"),
            (std::vector<std::string>{"k2.md", "k1.md"}));
  // A limit of 1 keeps the newest, and a limit of 0 gives an empty array.
  EXPECT_EQ(field_of(store->list_documents("a", "knowledge", 1), "filename"),
            (std::vector<std::string>{"k2.md"}));
  EXPECT_EQ(store->list_documents("a", "knowledge", 0), Json::array());
  EXPECT_EQ(field_of(store->list_documents("a", "misc"), "filename"),
            (std::vector<std::string>{"odd.md"}));
  EXPECT_EQ(store->count_documents("a", "knowledge"), 2);
  EXPECT_EQ(store->count_documents("a", "references"), 1);
  EXPECT_EQ(store->count_documents("a", "misc"), 1);
  // Agent b's only document is in knowledge, so b has no references.
  EXPECT_EQ(store->count_documents("b", "references"), 0);
}

// A document is found by its full id, by an 8-character id prefix, or by the key taken from its
// file name, but not by the file name itself.
TEST_F(MemoryStoreTest, DocumentsAreFoundByIdPrefixAndFileNameKey) {
  auto store = open_store();
  const std::string notes = store->add_document("a", {.filename = "notes.md", .content = "1"});
  const std::string final_notes =
      store->add_document("a", {.filename = "plan_x.final.md", .content = "2"});
  const std::string unnamed = store->add_document("a", {.filename = "", .content = "3"});
  const struct {
    std::string id;
    const char* content;  // nullptr: nothing
  } cases[] = {
      {notes, "1"},
      {notes.substr(0, 8), "1"},
      {"notes", "1"},
      {"x", "2"},  // the key of plan_x.final.md
      {"plan_x.final.md", nullptr},
      {"Doc_" + unnamed.substr(0, 8) + ".md", nullptr},  // the caller takes the key out first
      {unnamed.substr(0, 8), "3"},
      {"", nullptr},
      {"missing", nullptr},
  };
  // Cases with a null content expect a null record; the others compare content, and value() gives
  // "" for a record without that key, so a miss shows as a mismatch.
  for (const auto& c : cases) {
    const Json record = store->get_document_by_id("a", c.id);
    if (c.content == nullptr) {
      EXPECT_TRUE(record.is_null()) << c.id;
    } else {
      EXPECT_EQ(record.value("content", ""), c.content) << c.id;
    }
  }
  // Keys are looked up within one agent, so b cannot reach a's "notes".
  EXPECT_TRUE(store->get_document_by_id("b", "notes").is_null());
  (void)final_notes;
}

// "notes.md" and "my_notes.md" both give the key "notes", in the same way that "plan_x.final.md"
// gives "x", so reading and deleting by that key must both do nothing.
TEST_F(MemoryStoreTest, AmbiguousDocumentKeyReadsAndDeletesNothing) {
  auto store = open_store();
  store->add_document("a", {.filename = "notes.md", .content = "old", .folder = "knowledge"});
  store->add_document("a", {.filename = "my_notes.md", .content = "new", .folder = "references"});
  EXPECT_TRUE(store->get_document_by_id("a", "notes").is_null());
  EXPECT_FALSE(store->delete_document("a", "notes"));
  EXPECT_EQ(store->count_documents("a", "knowledge") + store->count_documents("a", "references"),
            2);

  const std::string other = store->add_document("a", {.filename = "unique.md"});
  // Here the key belongs to one document alone, so the delete succeeds, and a second delete by the
  // full id finds nothing.
  EXPECT_TRUE(store->delete_document("a", "unique"));
  EXPECT_TRUE(store->get_document_by_id("a", other).is_null());
  EXPECT_FALSE(store->delete_document("a", other));
}

// A checkpoint of type "session" is listed under "sessions", and every other type, including the
// default "snapshot", is listed under "snapshots".
TEST_F(MemoryStoreTest, CheckpointsAreFiledBySessionType) {
  auto store = open_store();
  const std::string session = store->create_checkpoint(
      "a", {.name = "Session_20250131_091500",
            .checkpoint_type = "session",
            .description = "summary",
            .metadata = {{"key_points", {"p1"}}, {"session_id", "s1"}}});
  // No type is given, and it is stored as "snapshot" with empty metadata.
  const std::string manual = store->create_checkpoint("a", {.name = "manual"});
  store->create_checkpoint("a", {.name = "milestone", .checkpoint_type = "milestone"});

  const Json record = store->get_checkpoint_by_id("a", session);
  EXPECT_EQ(keys_of(record), (std::vector<std::string>{"id", "name", "checkpoint_type",
                                                       "description", "metadata", "created_at"}));
  EXPECT_EQ(record["name"], "Session_20250131_091500");
  EXPECT_EQ(record["checkpoint_type"], "session");
  EXPECT_EQ(record["description"], "summary");
  EXPECT_EQ(record["metadata"], Json({{"key_points", {"p1"}}, {"session_id", "s1"}}));
  EXPECT_EQ(store->get_checkpoint_by_id("a", manual)["checkpoint_type"], "snapshot");
  EXPECT_EQ(store->get_checkpoint_by_id("a", manual)["metadata"], Json::object());

  EXPECT_EQ(field_of(store->list_checkpoints("a", "sessions"), "name"),
            (std::vector<std::string>{"Session_20250131_091500"}));
  // Milestone comes before manual because listings are newest first.
  EXPECT_EQ(field_of(store->list_checkpoints("a", "snapshots"), "name"),
            (std::vector<std::string>{"milestone", "manual"}));
  EXPECT_EQ(store->count_checkpoints("a", "sessions"), 1);
  EXPECT_EQ(store->count_checkpoints("a", "snapshots"), 2);
  // Only the plural listing names are known; "session" counts nothing.
  EXPECT_EQ(store->count_checkpoints("a", "session"), 0);

  // An 8-character prefix finds the checkpoint and a 7-character one does not, so a prefix needs
  // at least 8 characters.
  EXPECT_EQ(store->get_checkpoint_by_id("a", session.substr(0, 8))["name"],
            "Session_20250131_091500");
  EXPECT_TRUE(store->get_checkpoint_by_id("a", session.substr(0, 7)).is_null());
  EXPECT_TRUE(store->delete_checkpoint("a", session.substr(0, 8)));
  EXPECT_EQ(store->count_checkpoints("a", "sessions"), 0);
  EXPECT_FALSE(store->delete_checkpoint("a", session));
}

TEST_F(MemoryStoreTest, ActivityLogsHoldTheSevenValuesAndFileErrorsApart) {
  auto store = open_store();
  // The arguments are category, action, resource type, resource id, actor and source, with the
  // level left out; in the record, action stays at the top and the rest move into details, with
  // level "info".
  const std::string id =
      store->_log_activity("a", "access", "session_start", "session", "s-1", "system", "system");
  const std::string failure = store->_log_activity("a", "embedding", "embed_failed", "memory",
                                                   "m-1", "store", "system", "error");
  const Json record = store->get_log_by_id("a", id);
  EXPECT_EQ(keys_of(record), (std::vector<std::string>{"id", "created_at", "action", "details"}));
  EXPECT_EQ(record["action"], "session_start");
  EXPECT_EQ(record["details"], Json({{"category", "access"},
                                     {"resource_type", "session"},
                                     {"resource_id", "s-1"},
                                     {"actor", "system"},
                                     {"source", "system"},
                                     {"level", "info"}}));
  // The "error" level sends a log to the "errors" listing, and "info" sends it to "activity".
  EXPECT_EQ(ids_of(store->list_logs("a", "activity")), std::vector<std::string>{id});
  EXPECT_EQ(ids_of(store->list_logs("a", "errors")), std::vector<std::string>{failure});
  EXPECT_EQ(store->count_logs("a", "activity"), 1);
  EXPECT_EQ(store->count_logs("a", "errors"), 1);
  // An unknown listing name counts 0.
  EXPECT_EQ(store->count_logs("a", "other"), 0);

  EXPECT_EQ(store->get_log_by_id("a", failure.substr(0, 8))["action"], "embed_failed");
  EXPECT_TRUE(store->delete_log("a", failure));
  EXPECT_EQ(store->count_logs("a", "errors"), 0);
  EXPECT_FALSE(store->delete_log("a", failure));
}

}  // namespace
}  // namespace nurvex::memory_store
