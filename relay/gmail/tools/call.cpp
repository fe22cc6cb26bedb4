/*
 * Maps a tool name to its Gmail requests and shapes the answer. call picks the branch; thread IDs,
 * draft fields and label lists are checked before a request goes out, and the first failure ends
 * the call. Searching takes two stages, a list of IDs and then the metadata of each thread.
 * Searching, reading a thread and listing labels build a smaller JSON value, while the other tools
 * hand back what the mailbox returned. The arguments live in call's own coroutine frame, and the
 * helpers refer to them there while suspended.
 */
#include "relay/gmail/tools/call.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/json/members.hpp"
#include "base/text/base64.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "relay/gmail/tools/arguments.hpp"
#include "relay/gmail/tools/draft.hpp"
#include "relay/gmail/tools/fan_out.hpp"
#include "relay/gmail/tools/message.hpp"

namespace relay::gmail::tools {

namespace {

using nlohmann::json;
using Answer = std::expected<json, GmailError>;
using base::json::member_or_null;

// Counted in Unicode scalars, not bytes. The get_thread description in catalog.cpp tells the model
// this number, so change both together.
constexpr std::size_t kBodyCharacters = 6000;

// The elements of a list member; none when it is missing or not a list.
json list_member(const json& value, std::string_view key) {
  const auto list = member_or_null(value, key);
  return list.is_array() ? list : json::array();
}

// The last message speaks for the whole thread: its headers, snippet and UNREAD label are
// reported, and the others add only to the count. Without messages, last is null, so the count is
// 0 and unread is false.
json thread_summary(const std::string& id, const json& thread) {
  const auto messages = list_member(thread, "messages");
  const json last = messages.empty() ? json(nullptr) : messages.back();
  const auto labels = list_member(last, "labelIds");
  return {{"thread_id", id},
          {"subject", header(last, "Subject")},
          {"from", header(last, "From")},
          {"date", header(last, "Date")},
          {"messages", messages.size()},
          {"unread", std::ranges::find(labels, json("UNREAD")) != labels.end()},
          {"snippet", member_or_null(last, "snippet")}};
}

boost::asio::awaitable<Answer> search_threads(const Mailbox& mailbox, const json& arguments) {
  base::url::FormPairs query{{"maxResults", limit(arguments)}};
  query = paged(std::move(query), arguments);
  // A blank query is left out of the request, which then covers all mail, as the tool's schema
  // promises.
  if (auto search = text(arguments, "query")) query.emplace_back("q", std::move(*search));
  Segments path{"threads"};
  auto found = co_await mailbox.get(std::move(path), std::move(query));
  if (!found) co_return std::unexpected(std::move(found).error());

  std::vector<std::string> ids;
  for (const auto& thread : list_member(*found, "threads")) {
    const auto id = member_or_null(thread, "id");
    // An entry without a string ID is dropped before the fetch, because IDs and metadata are
    // paired by position below.
    if (id.is_string()) ids.push_back(id.get<std::string>());
  }
  auto threads = co_await thread_metadata(mailbox, ids);
  if (!threads) co_return std::unexpected(std::move(threads).error());
  json summaries = json::array();
  // thread_metadata answers one value per ID, in the order of ids, or fails as a whole, so the
  // same index is valid in both. One thread that cannot be fetched therefore fails the search.
  for (std::size_t i = 0; i < ids.size(); ++i) summaries.push_back(thread_summary(ids[i], (*threads)[i]));
  const bool more = found->is_object() && found->contains("nextPageToken");
  co_return json{{"threads", std::move(summaries)},
                 {"next_page_token", member_or_null(*found, "nextPageToken")},
                 {"has_more", more}};
}

boost::asio::awaitable<Answer> get_thread(const Mailbox& mailbox, const json& arguments) {
  const auto id = thread_id(arguments);
  if (!id) co_return std::unexpected(id.error());
  Segments path{"threads", *id};
  base::url::FormPairs query{{"format", "full"}};
  auto thread = co_await mailbox.get(std::move(path), std::move(query));
  if (!thread) co_return std::unexpected(std::move(thread).error());
  json messages = json::array();
  for (const auto& message : list_member(*thread, "messages")) {
    // The cut below is made in whole scalars, so it does not split a multi-byte character.
    const auto body = body_text(member_or_null(message, "payload"));
    messages.push_back({{"message_id", member_or_null(message, "id")},
                        {"from", header(message, "From")},
                        {"to", header(message, "To")},
                        {"date", header(message, "Date")},
                        {"subject", header(message, "Subject")},
                        {"body", std::string(base::text::first_scalars(body, kBodyCharacters))}});
  }
  co_return json{{"thread_id", *id}, {"messages", std::move(messages)}};
}

// The answer is a bare array. Of each label only the name and the ID, which modify_thread_labels
// takes, are kept.
boost::asio::awaitable<Answer> list_labels(const Mailbox& mailbox) {
  Segments path{"labels"};
  base::url::FormPairs no_query;
  auto found = co_await mailbox.get(std::move(path), std::move(no_query));
  if (!found) co_return std::unexpected(std::move(found).error());
  json labels = json::array();
  for (const auto& label : list_member(*found, "labels")) {
    labels.push_back({{"id", member_or_null(label, "id")}, {"name", member_or_null(label, "name")}});
  }
  co_return labels;
}

// Every check before the draft is posted, so bad arguments never reach Gmail.
std::expected<json, GmailError> draft_request(const json& arguments) {
  // Missing fields are reported one at a time, in this order: with subject and body both absent,
  // only subject is named.
  const auto to = TRY(required_text(arguments, "to"));
  const auto subject = TRY(required_text(arguments, "subject"));
  const auto body = TRY(required_text(arguments, "body"));
  const auto cc = text(arguments, "cc");
  // The optional view points into cc, which outlives the call. A blank cc is none, and the message
  // then has no Cc line.
  const auto message = draft_message(to, subject, body, cc ? std::optional<std::string_view>(*cc) : std::nullopt);
  json draft{{"raw", base::base64::encode_url(message)}};
  // An absent or blank thread_id gives a draft outside any thread, but a malformed one refuses the
  // draft instead of being dropped.
  if (const auto thread = text(arguments, "thread_id")) draft["threadId"] = TRY(checked_thread_id(*thread));
  return json{{"message", std::move(draft)}};
}

// A list that is not given becomes an empty one, so both members are sent whichever the caller
// named.
std::expected<json, GmailError> label_change(const json& arguments) {
  auto add = TRY(label_ids(arguments, "add"));
  auto remove = TRY(label_ids(arguments, "remove"));
  return json{{"addLabelIds", std::move(add)}, {"removeLabelIds", std::move(remove)}};
}

}  // namespace

// Each call's path and query are named rather than temporaries inside co_await: g++ 12 cannot build
// a braced list there, and destroys other temporaries twice.
boost::asio::awaitable<std::expected<nlohmann::json, GmailError>> call(const Mailbox& mailbox, std::string name,
                                                                       nlohmann::json arguments) {
  // The names tested in this chain must match those in definitions() in catalog.cpp; a tool listed
  // there without a branch here ends in the unknown tool error.
  if (name == "get_profile") {
    Segments path{"profile"};
    base::url::FormPairs no_query;
    co_return co_await mailbox.get(std::move(path), std::move(no_query));
  }
  if (name == "search_threads") co_return co_await search_threads(mailbox, arguments);
  if (name == "get_thread") co_return co_await get_thread(mailbox, arguments);
  if (name == "list_labels") co_return co_await list_labels(mailbox);
  if (name == "list_drafts") {
    Segments path{"drafts"};
    auto query = paged({{"maxResults", limit(arguments)}}, arguments);
    co_return co_await mailbox.get(std::move(path), std::move(query));
  }
  if (name == "create_draft") {
    auto draft = draft_request(arguments);
    if (!draft) co_return std::unexpected(std::move(draft).error());
    Segments path{"drafts"};
    co_return co_await mailbox.post(std::move(path), std::move(*draft));
  }
  if (name == "modify_thread_labels") {
    const auto id = thread_id(arguments);
    if (!id) co_return std::unexpected(id.error());
    auto change = label_change(arguments);
    if (!change) co_return std::unexpected(std::move(change).error());
    Segments path{"threads", *id, "modify"};
    co_return co_await mailbox.post(std::move(path), std::move(*change));
  }
  if (name == "trash_thread") {
    const auto id = thread_id(arguments);
    if (!id) co_return std::unexpected(id.error());
    Segments path{"threads", *id, "trash"};
    auto empty = json::object();
    co_return co_await mailbox.post(std::move(path), std::move(empty));
  }
  co_return std::unexpected(
      GmailError::message(fmt::format("Unknown Gmail tool '{}'. Call tools/list for the available tools.", name)));
}

}  // namespace relay::gmail::tools
