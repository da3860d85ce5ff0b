#pragma once
// Opens the conversation half of `nurvex serve` on its data root: the process-wide context
// manager over a memory store, and the re-ranker.
//
// With an embedding service configured (embedding::configured_api_url), the memory store embeds
// each memory it stores and its hybrid searches use those vectors; without one it stores none and
// calls nothing per memory. Both halves share the process's embedding client, whose cache lives
// in the coding root (where the coding vector store asks for it), whichever half opens first.
//
// A database that SQLite finds damaged (overwritten, truncated) is kept aside in its folder as
// memory_store.db.corrupt-<time> (with its -wal and -shm files beside it under that name), never
// deleted; the opening then fails with a reason that says so, which is also written to standard
// error, and the next opening starts a new, empty database.
#include <string>

#include "host/conversation_tools.hpp"

namespace nurvex::host {

std::shared_ptr<ConversationServices> open_conversation_memory(const std::string& data_root,
                                                               const std::string& coding_root);

}  // namespace nurvex::host
