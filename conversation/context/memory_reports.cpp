// memory_summary, get_memory_hints and what_do_i_know: read-only reports over an agent's
// memories.
#include <algorithm>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/python.hpp"
#include "common/text.hpp"
#include "conversation/context/context_manager.hpp"

namespace nurvex::conversation::context {

namespace {

// A record's text field as a report shows it: a text as it is, none as "", anything else in
// its text form.
std::string shown_text(const Json& value) {
  // Strings come back as they stand and null becomes empty, so only numbers, booleans, arrays and
  // objects go through text_form.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return common::text_form(value);
}

// The summary's sample: the restatement when it is present and not empty, else the content.
std::string sample_text(const Json& memory) {
  // A restatement that truthy rejects, such as an empty one, falls back to the content.
  // recent_text instead takes any restatement that is present.
  if (const Json* restatement = common::find_member(memory, "lossless_restatement");
      restatement && common::truthy(*restatement)) {
    return shown_text(*restatement);
  }
  const Json* content = common::find_member(memory, "content");
  return content ? shown_text(*content) : std::string();
}

// The recent-context text: the restatement whenever present, the content only without one.
std::string recent_text(const Json& memory) {
  // Any present restatement wins, even an empty or null one, which shows as "". A memory with an
  // empty restatement therefore gives an empty recent line even when it has content.
  if (const Json* restatement = common::find_member(memory, "lossless_restatement")) {
    return shown_text(*restatement);
  }
  const Json* content = common::find_member(memory, "content");
  return content ? shown_text(*content) : std::string();
}

// Adds the value unless an equal one is there.
void add_distinct(Json& values, const Json& value) {
  // A linear scan by Json equality. The first occurrence keeps its place, so the list follows the
  // order in which values were first seen.
  for (const Json& known : values) {
    if (known == value) return;
  }
  values.push_back(value);
}

// stats[key] as a number; a missing or other value fails the report.
const Json& count_at(const Json& stats, const char* key) {
  // The returned reference points into stats and is valid only while stats lives. get_memory_hints
  // moves stats into its result only after all its comparisons.
  const Json* value = common::find_member(stats, key);
  if (value == nullptr || !value->is_number()) {
    throw Error(std::string("agent statistics lack the count \"") + key + "\"");
  }
  return *value;
}

}  // namespace

Json ContextManager::memory_summary(std::string_view agent_id, std::string_view focus_topic,
                                    std::string_view summary_length) {
  // Only the records this listing returns are grouped, so total_memories counts matches among at
  // most SUMMARY_LIST_LIMIT records, not necessarily all of the agent's memories.
  const Json memories = store_->list_memories(agent_id, {.limit = SUMMARY_LIST_LIMIT});
  const std::string focus = common::to_lower(focus_topic);

  // One topic's tally: the topic value as stored (any JSON type), its memory count, and sample
  // texts from its first memories, up to SUMMARY_SAMPLES_PER_TOPIC.
  struct Group {
    Json topic;
    std::size_t count = 0;
    std::vector<std::string> samples{};
  };
  std::vector<Group> groups;
  std::size_t total = 0;
  for (const Json& memory : memories) {
    // The focus matches anywhere in the record's whole text form, key names included.
    if (!focus.empty() &&
        !common::contains(common::to_lower(common::text_form(memory)), focus)) {
      continue;
    }
    ++total;
    const Json* topic = common::find_member(memory, "topic");
    // A record without a topic member falls into "general". A record whose topic is null or ""
    // keeps that value as its own group, separate from "general".
    const Json key = topic ? *topic : Json("general");
    // Groups are found by linear search and appended when new, so they keep first-seen order. That
    // order is also the order of the summary lines and of the topics list.
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&key](const Group& g) { return g.topic == key; });
    if (group == groups.end()) group = groups.insert(groups.end(), Group{key});
    ++group->count;
    if (group->samples.size() < SUMMARY_SAMPLES_PER_TOPIC) group->samples.push_back(sample_text(memory));
  }

  // Any other length, "short" included, gives only the per-topic count lines.
  const bool with_samples = summary_length == "medium" || summary_length == "detailed";
  std::vector<std::string> lines;
  Json topics = Json::array();
  for (const Group& group : groups) {
    lines.push_back("**" + common::text_form(group.topic) + "**: " + std::to_string(group.count) +
                    " memories");
    if (with_samples) {
      for (const std::string& sample : group.samples) {
        // Every sample line ends in "...", even when the sample is shorter than SHORT_TEXT_LENGTH
        // code points and nothing was cut.
        lines.push_back("  - " + common::cp_prefix(sample, SHORT_TEXT_LENGTH) + "...");
      }
    }
    topics.push_back(group.topic);
  }

  Json result = Json::object();
  result["status"] = "OK";
  result["summary"] = common::join(lines, "\n");
  result["topics"] = std::move(topics);
  result["total_memories"] = total;
  return result;
}

Json ContextManager::get_memory_hints(std::string_view agent_id) {
  // Not const, because it is moved into the result at the end. The count references below point
  // into it until then.
  Json stats = store_->get_agent_stats(agent_id);
  const Json* memories = common::find_member(stats, "memories");
  if (memories == nullptr) throw Error("agent statistics lack \"memories\"");
  const Json& total = count_at(*memories, "total");
  const Json& semantic = count_at(*memories, "semantic");
  const Json& episodic = count_at(*memories, "episodic");
  const Json& checkpoints = count_at(stats, "checkpoints");

  Json suggestions = Json::array();
  // The three checks are independent, so an agent with no memories and no checkpoints gets both of
  // those suggestions. semantic < episodic is false when both are 0.
  if (total == 0) {
    suggestions.push_back("No memories stored yet - start by remembering user preferences");
  }
  if (semantic < episodic) {
    suggestions.push_back("Consider extracting semantic facts from episodic memories");
  }
  if (checkpoints == 0) {
    suggestions.push_back("Create checkpoints to track conversation milestones");
  }
  Json result = Json::object();
  result["status"] = "OK";
  result["suggestions"] = std::move(suggestions);
  result["stats"] = std::move(stats);
  return result;
}

Json ContextManager::what_do_i_know(std::string_view agent_id) {
  // Only the records this listing returns are read, so total_memories is the count of listed
  // records, not necessarily all of the agent's memories.
  const Json memories = store_->list_memories(agent_id, {.limit = KNOWLEDGE_LIST_LIMIT});
  Json persons = Json::array();
  Json topics = Json::array();
  Json recent = Json::array();
  for (const Json& memory : memories) {
    // A persons member that is not a list is skipped rather than failing the report. Its items of
    // any type are collected, once each.
    if (const Json* named = common::find_member(memory, "persons"); named && named->is_array()) {
      for (const Json& person : *named) add_distinct(persons, person);
    }
    // Topics that truthy rejects, such as an empty one, are left out here, whereas memory_summary
    // groups them.
    if (const Json* topic = common::find_member(memory, "topic"); topic && common::truthy(*topic)) {
      add_distinct(topics, *topic);
    }
    // The first RECENT_CONTEXT_COUNT records in the store's listing order, each cut to
    // SHORT_TEXT_LENGTH code points.
    if (recent.size() < RECENT_CONTEXT_COUNT) {
      recent.push_back(common::cp_prefix(recent_text(memory), SHORT_TEXT_LENGTH));
    }
  }
  Json result = Json::object();
  result["status"] = "OK";
  result["total_memories"] = memories.size();
  result["known_persons"] = std::move(persons);
  result["topics"] = std::move(topics);
  result["recent_context"] = std::move(recent);
  return result;
}

}  // namespace nurvex::conversation::context
