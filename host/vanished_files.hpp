#pragma once
// The files an agent has stored under the folders a `nurvex index` run walked that no longer
// exist on disk: the run removes them from the store, as remove_index does, so that a deleted
// file leaves search and the statistics. A stored path counts as under a walked folder when,
// both read against the working folder without following links, it lies below it: stored as
// "src/a.py" or as the same file's absolute path. A relative stored path does not say which
// folder it was relative to when stored (a server's working folder, another run's): it is
// judged only under walked folders that are the working folder or lie below it, and is gone
// only when neither the working folder nor any folder above it holds a file under it, so a run
// from a subfolder leaves alone what was stored from the project folder. Files that still exist
// (ignored or skipped ones too), files stored elsewhere and content written by path through the
// coding folder view (which has no file on disk) are left as they are.
#include <cstddef>
#include <string>

#include "coding/api/coding_api.hpp"
#include "host/project_files.hpp"

namespace nurvex::host {

// Removes them and returns how many files left the store.
std::size_t remove_vanished_files(coding::api::CodingAPI& api, const std::string& agent,
                                  const ProjectFiles& project);

}  // namespace nurvex::host
