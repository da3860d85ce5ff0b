#pragma once
// The files of a repository that libgit2 reads whole when the walk opens the repository and asks
// for its config and its index: the .git file of a linked work tree, the config with the files
// it includes (include.path, includeIf.*.path, followed from file to file), config.worktree,
// HEAD and the index. libgit2 opens each with a plain open, which waits for ever on a FIFO: a
// repository can name one (`[include] path = evil.cfg`) to stop the walk. Each must be a regular
// file or absent before libgit2 is let near the repository.
#include <filesystem>
#include <optional>

namespace nurvex::host {

// The first of those files of the repository whose work tree is `work_tree` (the folder holding
// its .git entry) that exists but is no regular file; nullopt when there is none.
std::optional<std::filesystem::path> blocking_git_file(const std::filesystem::path& work_tree);

}  // namespace nurvex::host
