/*
 * Exercises write_client_rule, which puts each client's rule text into that client's file under a
 * project folder and reports what it did: created the file with any missing folders, appended
 * after existing text, found the text already present, or kept someone else's file. The tests
 * stage files through the local read and write helpers, then check the returned action, the
 * returned path and the bytes on disk. Links are followed only while they stay inside the project.
 * Unknown clients and bad folders raise InvalidInputError, while unwritable files and folders
 * standing at a file's path raise IoError. The ownership tests run as an unprivileged user, and
 * stage a file owned by someone else only when run as root.
 */
#include "rules/rule_file_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "rules/client_rules.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/unprivileged_user.hpp"

namespace nurvex::rules {
namespace {

namespace fs = std::filesystem;
using tests::support::TempDir;
using tests::support::UserIds;

std::string read(const fs::path& path) { return common::read_file_bytes(path); }
// Parent folders are made first so that fixtures can sit at nested paths such as .github or
// .cursor/rules.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  common::write_file_atomic(path, text);
}

TEST(RuleFileWriter, EveryClientCreatesItsFileWithMissingFolders) {
  TempDir project;
  for (const ClientEntry& entry : CLIENT_RULES) {
    SCOPED_TRACE(std::string(entry.client));
    const RuleWriteResult result = write_client_rule(entry.client, project.path());
    EXPECT_EQ(result.action, RuleWriteAction::created);
    // The expected path is built on the canonical project folder, so the returned path is resolved
    // even when the temporary folder's own path runs through a link.
    EXPECT_EQ(result.path, fs::canonical(project.path()) / entry.rule.path);
    EXPECT_EQ(read(result.path), entry.rule.content);
  }
}

TEST(RuleFileWriter, SecondRunWritesNothing) {
  TempDir project;
  for (const ClientEntry& entry : CLIENT_RULES) {
    SCOPED_TRACE(std::string(entry.client));
    write_client_rule(entry.client, project.path());
    // The second call must leave the content as written once, not doubled, and report
    // already_present.
    const RuleWriteResult again = write_client_rule(entry.client, project.path());
    EXPECT_EQ(again.action, RuleWriteAction::already_present);
    EXPECT_EQ(read(again.path), entry.rule.content);
  }
}

TEST(RuleFileWriter, AppendsAfterExistingInstructionsOnce) {
  TempDir project;
  const fs::path file = project.path() / "CLAUDE.md";
  write(file, "# Build\n\nRun make.\n");

  EXPECT_EQ(write_client_rule("claude", project.path()).action, RuleWriteAction::appended);
  // The existing text ends in a newline, so the rules follow it directly with no separator added
  // by the writer.
  EXPECT_EQ(read(file), "# Build\n\nRun make.\n" + std::string(CLAUDE_RULES));
  EXPECT_EQ(write_client_rule("claude", project.path()).action, RuleWriteAction::already_present);
  EXPECT_EQ(read(file), "# Build\n\nRun make.\n" + std::string(CLAUDE_RULES));
}

TEST(RuleFileWriter, AppendStartsOnANewLine) {
  TempDir project;
  const fs::path file = project.path() / ".github" / "copilot-instructions.md";
  write(file, "Use tabs.");
  EXPECT_EQ(write_client_rule("copilot", project.path()).action, RuleWriteAction::appended);
  // "Use tabs." has no final newline, so the writer inserts one: the file becomes "Use tabs.\n"
  // followed by the rules.
  EXPECT_EQ(read(file), "Use tabs.\n" + std::string(COPILOT_RULES));
}

TEST(RuleFileWriter, TextWithoutItsLeadingBlankLineCountsAsPresent) {
  TempDir project;
  const fs::path file = project.path() / ".windsurfrules";
  // substr(1) drops the first character of the rules, the leading blank line the test name refers
  // to. The remaining body at the start of the file still counts as present, and nothing is
  // written.
  const std::string body(WINDSURF_RULES.substr(1));
  write(file, body + "More rules.\n");
  EXPECT_EQ(write_client_rule("windsurf", project.path()).action, RuleWriteAction::already_present);
  EXPECT_EQ(read(file), body + "More rules.\n");
}

TEST(RuleFileWriter, CreateModeNeverReplacesAnotherFile) {
  TempDir project;
  const fs::path file = project.path() / ".cursor" / "rules" / "velmorant.mdc";
  write(file, "my own rules\n");
  // For cursor, a different file already at its path is reported as kept_existing and left
  // unchanged, not appended to.
  EXPECT_EQ(write_client_rule("cursor", project.path()).action, RuleWriteAction::kept_existing);
  EXPECT_EQ(read(file), "my own rules\n");
}

TEST(RuleFileWriter, FollowsLinksThatStayInsideTheProject) {
  TempDir project;
  write(project.path() / "docs" / "AGENTS.md", "# Agents\n");
  // The link target is relative, so it resolves from the project folder to docs/AGENTS.md, inside
  // the project.
  fs::create_symlink("docs/AGENTS.md", project.path() / "GEMINI.md");
  const RuleWriteResult result = write_client_rule("gemini", project.path());
  EXPECT_EQ(result.action, RuleWriteAction::appended);
  // The append goes through the link to its target: the link itself survives, and the target gets
  // the rules.
  EXPECT_TRUE(fs::is_symlink(project.path() / "GEMINI.md"));
  EXPECT_EQ(read(project.path() / "docs" / "AGENTS.md"), "# Agents\n" + std::string(GEMINI_RULES));
}

TEST(RuleFileWriter, RefusesLinksLeadingOutOfTheProject) {
  TempDir project;
  TempDir outside;
  // With .github a link to the outside folder, copilot's file would land outside the project; the
  // CLAUDE.md link below points outside directly.
  fs::create_symlink(outside.path(), project.path() / ".github");
  write(outside.path() / "CLAUDE.md", "outside\n");
  fs::create_symlink(outside.path() / "CLAUDE.md", project.path() / "CLAUDE.md");

  EXPECT_THROW(write_client_rule("copilot", project.path()), InvalidInputError);
  EXPECT_THROW(write_client_rule("claude", project.path()), InvalidInputError);
  EXPECT_FALSE(fs::exists(outside.path() / "copilot-instructions.md"));
  EXPECT_EQ(read(outside.path() / "CLAUDE.md"), "outside\n");
}

TEST(RuleFileWriter, BadInputIsRefused) {
  TempDir project;
  EXPECT_THROW(write_client_rule("vscode", project.path()), InvalidInputError);
  // A missing folder is refused rather than created, which the check after the loop confirms.
  EXPECT_THROW(write_client_rule("claude", project.path() / "missing"), InvalidInputError);
  write(project.path() / "plain-file", "x");
  EXPECT_THROW(write_client_rule("claude", project.path() / "plain-file"), InvalidInputError);
  // Each says what is wrong with the folder it was given.
  for (const auto& [name, message] :
       {std::pair{"missing", "Project folder does not exist: "},
        std::pair{"plain-file", "Project folder is not a folder: "}}) {
    try {
      write_client_rule("claude", project.path() / name);
    } catch (const InvalidInputError& error) {
      // The message is the fixed prefix followed by the folder path exactly as it was passed in.
      EXPECT_EQ(std::string(error.what()), message + (project.path() / name).string());
    }
  }
  EXPECT_FALSE(fs::exists(project.path() / "missing"));
}

struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  bool operator==(const Owner&) const = default;
};
Owner owner_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Only the permission bits are kept (mask 07777), so file-type bits never affect the comparison.
  return {info.st_uid, info.st_gid, info.st_mode & 07777};
}
void give(const fs::path& path, const Owner& owner) {
  ASSERT_EQ(::chown(path.c_str(), owner.uid, owner.gid), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), owner.mode), 0) << path;
}

// The text is appended through a new file renamed over the old one, which only the folder's
// permission allows: a file that the user may not write is refused by name and left as it was,
// in a folder that user may write. As root the user is nobody, and another owner can be staged.
TEST(RuleFileWriter, RefusesAFileTheUserMayNotWrite) {
  const UserIds user = tests::support::unprivileged_user();
  struct Case {
    const char* what;
    Owner file;
  };
  std::vector<Case> cases = {{"the user's own read-only file", {user.uid, user.gid, 0444}}};
  // Only root can chown a file to root. That case checks a file the user cannot write, even though
  // the user may write the folder.
  if (::geteuid() == 0) cases.push_back({"root's file", {0, 0, 0644}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir project;
    // The user owns the folder, so a rename-based write would be allowed; the refusal has to come
    // from checking the file itself.
    give(project.path(), {user.uid, user.gid, 0755});
    const fs::path file = project.path() / "CLAUDE.md";
    write(file, "# Team rules\n");
    give(file, c.file);

    // The lambda's result encodes the outcome: 0 for the exact "Permission denied" message, 2 for
    // any other IoError message, 1 when nothing threw.
    const int refused = tests::support::run_as_user(user, [&] {
      try {
        write_client_rule("claude", project.path());
      } catch (const IoError& error) {
        return std::string(error.what()) == "Cannot append to " + file.string() + ": Permission denied"
                   ? 0
                   : 2;
      }
      return 1;
    });
    EXPECT_EQ(refused, 0) << "0: refused by name, 1: written, 2: another message";
    EXPECT_EQ(read(file), "# Team rules\n");
    EXPECT_EQ(owner_of(file), c.file);
    std::vector<fs::path> left;  // no temporary file either
    // The folder must hold only the original file afterwards, with no temporary file left behind.
    for (const auto& entry : fs::directory_iterator(project.path())) left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<fs::path>{file});
  }
}

// Appending keeps the file's mode, and as root its owner and group as well.
TEST(RuleFileWriter, AppendKeepsTheFilesModeAndOwner) {
  const UserIds user = tests::support::unprivileged_user();
  TempDir project;
  const fs::path file = project.path() / "GEMINI.md";
  write(file, "# Team rules\n");
  const Owner before{user.uid, user.gid, 0640};
  // A file replaced by a rename is a new file, so this owner and the 0640 mode survive only if the
  // writer carries them over; all three are compared after the append.
  give(file, before);
  EXPECT_EQ(write_client_rule("gemini", project.path()).action, RuleWriteAction::appended);
  EXPECT_EQ(read(file), "# Team rules\n" + std::string(GEMINI_RULES));
  EXPECT_EQ(owner_of(file), before);
}

TEST(RuleFileWriter, FolderAtTheFilePathIsAnIoError) {
  TempDir project;
  // A folder standing at the rule file's path is an IoError both for a client that appends
  // (claude) and for one that only creates (cursor).
  fs::create_directories(project.path() / "CLAUDE.md");
  EXPECT_THROW(write_client_rule("claude", project.path()), IoError);
  fs::create_directories(project.path() / ".cursor" / "rules" / "velmorant.mdc");
  EXPECT_THROW(write_client_rule("cursor", project.path()), IoError);
}

}  // namespace
}  // namespace nurvex::rules
