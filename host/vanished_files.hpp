#pragma once
// The files an agent has stored under the folders a `nurvex index` run walked that no longer
// exist on disk: the run removes them from the store, as remove_index does, so that a deleted
// file leaves search and the statistics. A stored path counts as under a walked folder when,
// both read against the working folder without following links, it lies below it: stored as
// "src/a.py" or as the same file's absolute path. A relative stored path does not say which
// folder it was relative to when stored (a server's working folder, another run's): it is
// judged only under walked folders that are the working folder or lie below it, and is gone
// only when neither the working folder nor any folder above it, up to the folder that holds the
// coding root, holds a file under it, so a run from a subfolder leaves alone what was stored
// from the project folder, and a nested project's own store is not held back by the project
// around it (with a coding root that lies elsewhere, every folder above counts). A file exists
// only under the exact names its folders list: on a volume that folds case, the old name of a
// file renamed in case only still opens, but is gone. Files that still exist (ignored or skipped
// ones too), files stored elsewhere and content written by path through the coding folder view
// (which has no file on disk) are left as they are.
#include <cstddef>
#include <filesystem>
#include <string>

#include "coding/api/coding_api.hpp"
#include "host/project_files.hpp"

namespace nurvex::host {

// Removes them and returns how many files left the store.
std::size_t remove_vanished_files(coding::api::CodingAPI& api, const std::string& agent,
                                  const ProjectFiles& project,
                                  const std::filesystem::path& coding_root);

}  // namespace nurvex::host
