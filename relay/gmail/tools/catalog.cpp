/*
 * Builds the tool list as JSON: definitions calls tool_entry once per tool, passing property
 * schemas from the small schema helpers and a Kind that annotations turns into hints. Schemas and
 * texts here only inform the client; the limits are applied when a tool runs, by the argument
 * readers and by call. Names, required keys and the numbers in descriptions therefore have to be
 * kept equal to that code by hand.
 */
#include "relay/gmail/tools/catalog.hpp"

#include <nlohmann/json.hpp>

namespace relay::gmail::tools {

namespace {

using nlohmann::json;

// MCP takes a missing destructiveHint as true, so the kinds that change without destroying must
// state false. For reading, readOnlyHint is enough, as the other hints matter only for tools that
// write.
json annotations(Kind kind) {
  switch (kind) {
    case Kind::reading:
      return {{"readOnlyHint", true}};
    case Kind::adding:
      return {{"readOnlyHint", false}, {"destructiveHint", false}};
    case Kind::idempotent_change:
      return {{"readOnlyHint", false}, {"destructiveHint", false}, {"idempotentHint", true}};
    case Kind::destructive:
      return {{"readOnlyHint", false}, {"destructiveHint", true}};
  }
  // Reached only by a value outside the enumerators; with no default label above, the compiler can
  // warn when a new Kind lacks a case.
  return json::object();
}

// The range is stated in words, with no minimum or maximum, and limit() in arguments.cpp clamps:
// 100 is served as 25. Its kDefaultLimit and kMostResults must match this text.
json limit_schema() { return {{"type", "integer"}, {"description", "1-25, default 10"}}; }
json page_token_schema() { return string_schema("next_page_token from the previous call, to get the next page"); }
json query_schema() { return string_schema("Gmail search query; leave empty for all mail"); }
// The double braces around the items schema make it an object; {"type", "string"} in single braces
// would become an array of two strings.
json label_list_schema() {
  return {{"type", "array"},
          {"items", {{"type", "string"}}},
          {"description", "Label IDs, e.g. INBOX, UNREAD, STARRED, or a user label ID from list_labels"}};
}

}  // namespace

json string_schema(std::string_view description) { return {{"type", "string"}, {"description", description}}; }

json tool_entry(std::string_view name, std::string_view description, json properties,
                const std::vector<std::string_view>& required, Kind kind) {
  // Starts as an array so that a tool with no required keys publishes [] and not null.
  json required_list = json::array();
  for (const auto key : required) required_list.push_back(key);
  return {{"name", name},
          {"description", description},
          {"inputSchema", {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required_list)}}},
          {"annotations", annotations(kind)}};
}

json definitions() {
  // An explicit empty object, since a default-constructed json would publish the properties as
  // null.
  const json none = json::object();
  return json::array({
      tool_entry("get_profile", "The mailbox's address and message counts. Use it to confirm which account this is.",
                 none, {}, Kind::reading),
      tool_entry("search_threads",
                 "Search threads, newest first, with Gmail query syntax such as 'in:inbox', 'is:unread', 'from:ana "
                 "newer_than:7d'. Returns thread_id, subject, from, date, unread and snippet for each, plus "
                 "next_page_token when more exist.",
                 {{"query", query_schema()}, {"limit", limit_schema()}, {"page_token", page_token_schema()}}, {},
                 Kind::reading),
      tool_entry("get_thread",
                 "Read one thread: each message's from, to, date, subject and plain-text body (bodies over 6000 "
                 "characters are cut).",
                 {{"thread_id", string_schema("thread_id from search_threads")}}, {"thread_id"}, Kind::reading),
      tool_entry("list_labels", "List the mailbox's labels with their IDs.", none, {}, Kind::reading),
      tool_entry("list_drafts", "List drafts, newest first.",
                 {{"limit", limit_schema()}, {"page_token", page_token_schema()}}, {}, Kind::reading),
      tool_entry("create_draft", "Create a draft for the user to review and send from Gmail. Nothing is sent.",
                 {{"to", string_schema("Recipients, comma separated")},
                  {"subject", string_schema("Subject")},
                  {"body", string_schema("Plain-text body")},
                  {"cc", string_schema("Optional cc, comma separated")},
                  {"thread_id", string_schema("Optional thread_id to reply in")}},
                 {"to", "subject", "body"}, Kind::adding),
      tool_entry("modify_thread_labels",
                 "Add or remove labels on a thread: remove UNREAD to mark it read, add STARRED to star it, remove "
                 "INBOX to archive it.",
                 {{"thread_id", string_schema("thread_id")}, {"add", label_list_schema()}, {"remove", label_list_schema()}},
                 {"thread_id"}, Kind::idempotent_change),
      tool_entry("trash_thread", "Move a thread to the trash. It can be restored from Gmail for 30 days.",
                 {{"thread_id", string_schema("thread_id")}}, {"thread_id"}, Kind::destructive),
  });
}

}  // namespace relay::gmail::tools
