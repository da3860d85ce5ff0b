// Adding, searching and listing memories.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/python.hpp"
#include "common/saturating.hpp"
#include "common/text.hpp"
#include "conversation/context/context_manager.hpp"

namespace nurvex::conversation::context {

namespace {

// A text field of a store record; "" when absent or not a text.
std::string text_of(const Json& record, const char* key) {
  return common::get_string(record, key);
}

int clamp_to_int(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

}  // namespace

Json ContextManager::add_memory(std::string_view agent_id, const Json& memories) {
  if (!memories.is_array()) throw InvalidInputError("memories must be a list of objects");
  // Every memory is checked before the first is stored, so a refused call stores nothing.
  std::vector<memory_store::MemoryFields> batch;
  for (std::size_t i = 0; i < memories.size(); ++i) {
    const Json& memory = memories[i];
    const std::string where = "memories[" + std::to_string(i) + "]";
    if (!memory.is_object()) throw InvalidInputError(where + " must be an object");
    const Json restatement = common::member_or(memory, "lossless_restatement", "");
    batch.push_back({.content = restatement,
                     .lossless_restatement = restatement,
                     .memory_type = common::member_or(memory, "memory_type", "semantic"),
                     .keywords = common::member_or(memory, "keywords", Json::array()),
                     .persons = common::member_or(memory, "persons", Json::array()),
                     .entities = common::member_or(memory, "entities", Json::array()),
                     .topic = common::member_or(memory, "topic", ""),
                     .importance = common::member_or(memory, "importance", 0.5),
                     .metadata = common::member_or(memory, "metadata", Json::object())});
    try {
      memory_store::check_memory_fields(batch.back());
    } catch (const InvalidInputError& error) {
      throw InvalidInputError(where + ": " + error.what());
    }
  }
  // One store call, one transaction: the call stores every memory or, when it fails, none, so a
  // retry stores each once.
  Json entry_ids = Json::array();
  if (!batch.empty()) {
    for (std::string& id : store_->add_memories(agent_id, batch))
      entry_ids.push_back(std::move(id));
  }
  const std::size_t count = entry_ids.size();
  Json result = common::object_with_room(3);
  result["status"] = "OK";
  result["entry_ids"] = std::move(entry_ids);
  result["count"] = count;
  return result;
}

Json ContextManager::search_memory(std::string_view agent_id, std::string_view query, int top_k,
                                   bool /*enable_reflection*/) {
  Json hits = store_->search_memory(agent_id, query, top_k);
  {
    std::lock_guard guard(sessions_mutex_);
    const auto found = sessions_.find(agent_id);
    if (found != sessions_.end()) {
      SessionContext& session = *found->second;
      session.recent_queries.emplace_back(query);
      if (session.recent_queries.size() > SESSION_QUERIES_KEPT) {
        session.recent_queries.erase(
            session.recent_queries.begin(),
            session.recent_queries.end() - static_cast<std::ptrdiff_t>(SESSION_QUERIES_KEPT));
      }
      session.last_activity = now_text();
    }
  }
  const std::size_t count = hits.size();
  Json result = common::object_with_room(4);
  result["status"] = "OK";
  result["results"] = std::move(hits);
  result["count"] = count;
  result["query"] = query;
  return result;
}

Json ContextManager::get_context_answer(std::string_view agent_id, std::string_view question) {
  const Json hits = store_->search_memory(agent_id, question, CONTEXT_ANSWER_TOP_K);
  Json context = Json::array();
  Json sources = Json::array();
  for (const Json& hit : hits) {
    std::string text = text_of(hit, "lossless_restatement");
    if (text.empty()) text = text_of(hit, "content");
    if (!text.empty()) context.push_back(std::move(text));

    const auto id = hit.find("id");
    if (id == hit.end()) throw InvalidInputError("a memory hit has no \"id\"");
    Json source = Json::object();
    source["id"] = *id;
    source["content"] = common::cp_prefix(text_of(hit, "content"), SHORT_TEXT_LENGTH);
    sources.push_back(std::move(source));
  }
  Json result = common::object_with_room(4);
  result["status"] = "OK";
  result["context"] = std::move(context);
  result["sources"] = std::move(sources);
  result["source_count"] = hits.size();
  return result;
}

Json ContextManager::list_memories(std::string_view agent_id, std::int64_t limit,
                                   std::int64_t offset, std::string_view filter_topic,
                                   std::string_view filter_person) {
  // Enough records that the requested page can be filled from them. A negative bound counts
  // from the end of all of the agent's memories, so it needs every one of them. Limits and
  // offsets may be any 64-bit values, so the sums hold at the ends of the range instead of
  // overflowing.
  const std::int64_t wanted =
      offset < 0 || limit < 0
          ? std::numeric_limits<std::int64_t>::max()
          : common::saturating_add(common::saturating_mul<std::int64_t>(2, limit), offset);
  Json memories = store_->list_memories(agent_id, {.limit = clamp_to_int(wanted)});

  // Memories are moved from list to page, never copied: one may hold hundreds of megabytes.
  const std::string topic_part = common::to_lower(filter_topic);
  const std::string person_part = common::to_lower(filter_person);
  std::vector<Json> kept;
  for (Json& memory : memories) {
    if (!topic_part.empty() &&
        !common::contains(common::to_lower(text_of(memory, "topic")), topic_part)) {
      continue;
    }
    if (!person_part.empty() &&
        !common::contains(
            common::to_lower(common::text_form(common::member_or(memory, "persons", Json::array()))),
            person_part)) {
      continue;
    }
    kept.push_back(std::move(memory));
  }
  const std::int64_t total = static_cast<std::int64_t>(kept.size());
  // The slice [offset, offset + limit), a negative bound counting back from the end; a negative
  // offset is counted back before the limit is added, so that offset -1 gives the last memory
  // rather than the slice [-1:limit - 1], which holds none.
  std::int64_t page_start = offset;
  std::int64_t page_end = common::saturating_add(offset, limit);
  if (offset < 0) {
    const std::int64_t from_end = common::saturating_add(total, offset);
    page_start = std::max<std::int64_t>(from_end, 0);
    page_end = std::max<std::int64_t>(common::saturating_add(from_end, limit), 0);
  }
  Json page = Json::array();
  const auto bounds = common::slice_bounds(kept.size(), page_start, page_end);
  for (std::size_t i = bounds.begin; i < bounds.end; ++i) page.push_back(std::move(kept[i]));

  Json result = common::object_with_room(5);
  result["status"] = "OK";
  result["memories"] = std::move(page);
  result["total"] = total;
  result["offset"] = offset;
  result["limit"] = limit;
  return result;
}

}  // namespace nurvex::conversation::context
