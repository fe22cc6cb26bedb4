/*
 * Answers the read requests on one coding session (detail, git changes, a page of messages,
 * interactions) and queues it for the desktop. Each handler first loads the row through owned,
 * whose error ends the request before any agent, git or transcript work. Detail, changes and
 * messages then ask for the live state; of these, only detail still answers when that fails.
 */
#include <algorithm>
#include <chrono>

#include "base/json/members.hpp"
#include "core/session/transcript.hpp"
#include "relay/code/errors.hpp"
#include "relay/code/git.hpp"
#include "relay/code/handlers.hpp"
#include "relay/code/ownership.hpp"
#include "relay/code/presentation.hpp"
#include "relay/code/request_text.hpp"
#include "relay/code/task.hpp"
#include "relay/state/transcripts.hpp"
#include "store/code/store.hpp"

namespace relay::code::handlers {

namespace asio = boost::asio;
using base::json::flag_or;

namespace {

constexpr std::uint64_t kMessagePageDefault = 100;
constexpr std::uint64_t kMessagePageLimit = 200;
constexpr std::string_view kTestNote = "Report tests from coding transcript; no inferred test success.";

Answer ok(nlohmann::json value) { return std::pair{std::uint16_t{200}, std::move(value)}; }

// The session's status as its chat's live state tells it, the stored one where the state says nothing.
std::string live_status(const nlohmann::json& state, const std::string& stored) {
  // Without a state object a stored "running" or "waiting_input" cannot be confirmed and becomes
  // "unknown"; other values, such as "idle", stand.
  if (!state.is_object()) return stored == "waiting_input" || stored == "running" ? "unknown" : stored;
  const auto pending = state.find("pendingInteractions");
  const bool waiting = pending != state.end() && pending->is_array() && !pending->empty();
  // Pending interactions win over streaming: isStreaming with one pending entry gives
  // "waiting_input", with an empty list "running".
  if (flag_or(state, "isStreaming", false) || flag_or(state, "isCompacting", false) || waiting)
    return waiting ? "waiting_input" : "running";
  const auto progress = state.find("controlProgress");
  if (progress != state.end() && progress->is_object() && progress->value("type", nlohmann::json()) == "agent_settled")
    return "settled";
  // The state shows no work by now, so a stored "running" is out of date; without a settled report
  // its end is not known either.
  if (stored == "waiting_input" || stored == "running") return "unknown";
  return stored;
}

}  // namespace

asio::awaitable<Answer> session_detail(const RequestContext& context, const Principal& principal, std::string_view id) {
  auto& relay = *context.relay;
  auto row = owned(relay, principal, id);
  if (!row) co_return std::unexpected(std::move(row.error()));
  auto detail = public_json(relay, *row);
  if (!detail) co_return std::unexpected(std::move(detail.error()));
  // Taken before the agent is awaited, so that events logged during the wait still lie ahead of a
  // client that starts from this cursor.
  auto cursor = relay.code->cursor();
  if (!cursor) co_return std::unexpected(storage_unavailable(cursor.error()));
  (*detail)["event_cursor"] = *cursor;

  auto state = co_await native_state(relay, context.timings, row->id);
  if (!state) {
    (*detail)["executor_error"] = state.error().message;
    // A silent agent does not fail the request: the stored detail goes out with the agent's
    // message beside it, and the stored status is left alone.
    co_return ok(std::move(*detail));
  }
  // The row may have changed while the agent was awaited, so it is read anew; if that fails or
  // finds nothing, the first row serves.
  auto reread = relay.code->session(row->id);
  const auto& current = reread && *reread ? **reread : *row;
  const auto status = live_status(*state, current.status);
  if (auto stored = relay.code->status(row->id, status); !stored)
    co_return std::unexpected(storage_unavailable(stored.error()));
  (*detail)["status"] = status;
  (*detail)["state"] = std::move(*state);
  co_return ok(std::move(*detail));
}

Answer open(const RequestContext& context, const Principal& principal, std::string_view id) {
  auto& relay = *context.relay;
  auto row = owned(relay, principal, id);
  if (!row) return std::unexpected(std::move(row.error()));
  auto native = relay.code->native_id(row->id);
  if (!native) return std::unexpected(storage_unavailable(native.error()));
  // The queue takes the native id, while the answer names the session by its own. The answer is
  // 202 because the session is queued at this point, not yet shown.
  if (queue_presentation(*relay.presentation, *native) != Queued::queued) return std::unexpected(ui_required());
  return std::pair{std::uint16_t{202}, nlohmann::json{{"session_id", row->id}, {"status", "queued"}}};
}

asio::awaitable<Answer> changes(const RequestContext& context, const Principal& principal, std::string_view id) {
  auto& relay = *context.relay;
  auto row = owned(relay, principal, id);
  if (!row) co_return std::unexpected(std::move(row.error()));
  auto state = co_await native_state(relay, context.timings, row->id);
  if (!state) co_return std::unexpected(from_agent(state.error()));
  const auto* cwd = base::json::text_member(*state, "cwd");
  // The agent's current folder goes before the one stored with the session, which serves when the
  // state has no text "cwd".
  const std::string folder = cwd != nullptr ? *cwd : row->cwd;

  // The answer below picks the results by position (0 status, 1 stat, 2 diff, 3 log), so this
  // order must match it. With --no-ext-diff git does not start a configured external diff program.
  const std::vector<std::vector<std::string>> commands{{"status", "--porcelain=v1"},
                                                          {"diff", "--no-ext-diff", "--stat"},
                                                          {"diff", "--no-ext-diff", "--", "."},
                                                          {"log", "-5", "--format=%H %s"}};
  std::vector<nlohmann::json> results;
  for (const auto& arguments : commands) {
    auto result = co_await git(folder, arguments);
    if (!result) co_return std::unexpected(std::move(result.error()));
    results.push_back(std::move(*result));
  }
  nlohmann::json answer = {{"commits", results[3]}, {"cwd", folder},          {"diff", results[2]},
                           {"diff_stat", results[1]}, {"status", results[0]}, {"test", kTestNote}};
  co_return ok(std::move(answer));
}

asio::awaitable<Answer> messages(const RequestContext& context, const Principal& principal, std::string_view id) {
  auto& relay = *context.relay;
  auto row = owned(relay, principal, id);
  if (!row) co_return std::unexpected(std::move(row.error()));
  // The state's content is not used; the call makes the request fail when the agent cannot report
  // on the session.
  if (auto state = co_await native_state(relay, context.timings, row->id); !state)
    co_return std::unexpected(from_agent(state.error()));
  auto native = relay.code->native_id(row->id);
  if (!native) co_return std::unexpected(storage_unavailable(native.error()));
  auto found = co_await relay.transcripts->transcript(*native);
  if (!found) co_return std::unexpected(std::move(found.error()));
  const auto* transcript = &found->messages;

  const auto count = static_cast<std::uint64_t>(transcript->size());
  // With 250 messages, cursor=200 and no limit, start is 200 and end 250: 50 messages go out,
  // has_more is 300 < 250, so false, and next_cursor is 250. A cursor of 999 is cut to 250 and
  // gives an empty page; the cut also keeps start + limit from overflowing.
  const auto start = std::min(query_number(context.query, "cursor").value_or(0), count);
  // A limit of 0 becomes 1, so a page moves forward while messages remain; 1000 becomes 200.
  const auto limit = std::clamp<std::uint64_t>(query_number(context.query, "limit").value_or(kMessagePageDefault), 1,
                                               kMessagePageLimit);
  const auto end = std::min(start + limit, count);
  auto page = nlohmann::json::array();
  for (auto i = start; i < end; ++i) page.push_back(core::session::to_value((*transcript)[i]));
  nlohmann::json answer = {{"has_more", start + limit < count},
                           {"messages", std::move(page)},
                           {"native_session_id", *native},
                           {"next_cursor", end},
                           {"session_id", row->id},
                           {"source", "pi-session:" + *native}};
  co_return ok(std::move(answer));
}

Answer interactions(const RequestContext& context, const Principal& principal, std::string_view id) {
  auto row = owned(*context.relay, principal, id);
  if (!row) return std::unexpected(std::move(row.error()));
  auto found = context.relay->code->interactions(row->id);
  if (!found) return std::unexpected(storage_unavailable(found.error()));
  return ok(std::move(*found));
}

}  // namespace relay::code::handlers
