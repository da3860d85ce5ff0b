#pragma once
// The conversation tools that `nurvex serve` offers beside the coding tools: one per operation
// of the conversation context manager, named as the operation and taking its parameter names,
// and `retrieve`, a re-ranked search over all of an agent's memories: the re-ranker with the
// given retriever's settings, over the memory store's own indexes (stored_memory_search.hpp).
// agent_id is optional wherever the operation takes an agent and defaults to the server's
// agent; should_remember and pre_response_check take none and work without the memory store.
#include <functional>
#include <memory>
#include <string>

#include "conversation/context/context_manager.hpp"
#include "conversation/retrieval/hybrid_retriever.hpp"
#include "mcp/server/fastmcp/fastmcp.hpp"

namespace nurvex::host {

// What the conversation tools reach: the process's context manager and re-ranker.
struct ConversationServices {
  std::shared_ptr<conversation::context::ContextManager> manager;
  std::shared_ptr<conversation::retrieval::HybridRetriever> retriever;
};

// The services that a tool call works on; the server opens them on the first call that asks.
using ConversationSource = std::function<ConversationServices&()>;

void add_conversation_tools(mcp::server::fastmcp::FastMCP& server, ConversationSource services,
                            const std::string& default_agent);

// What the server tells a client about its conversation memory when it connects.
extern const char* const CONVERSATION_INSTRUCTIONS;

}  // namespace nurvex::host
