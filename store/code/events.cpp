// The event log: events are appended under a session's control id, move the session's status and its
// interactions, and are read back in pages after a cursor.
#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json/members.hpp"
#include "base/log.hpp"
#include "base/try.hpp"
#include "store/code/canonical.hpp"
#include "store/code/event_log.hpp"
#include "store/code/locked.hpp"
#include "store/code/read_stored.hpp"
#include "store/code/sqlite/statement.hpp"
#include "store/code/sqlite/transaction.hpp"

namespace store::code {
namespace {

using base::json::text_member;
using sqlite::Statement;

constexpr std::string_view kSessionRun = "SELECT run FROM code_sessions WHERE id=?1";
constexpr std::string_view kStatus = "UPDATE code_sessions SET status=?2 WHERE id=?1";
// A pending question of the same session does not match, so a session may ask again under its own
// id and replace its earlier request.
constexpr std::string_view kPendingElsewhere =
    "SELECT session FROM code_interactions WHERE id=?1 AND status='pending' AND session<>?2";
// REPLACE deletes the row with this id and inserts a new one, which gets a new rowid. A repeated
// request is therefore pending again and moves to the end of the list that is ordered by rowid.
constexpr std::string_view kRequest = "INSERT OR REPLACE INTO code_interactions VALUES(?1,?2,?3,'pending')";
// The left join keeps events whose session has no row. Their s.principal is NULL, so they appear
// only when ?3 is 1, that is, to a reader who may see all sessions.
constexpr std::string_view kPage =
    "SELECT e.seq,e.session,e.run,e.type,e.payload,e.created_at FROM code_events e LEFT JOIN code_sessions s ON "
    "s.id=e.session WHERE e.seq>?1 AND (s.principal=?2 OR ?3) ORDER BY e.seq LIMIT ?4";
// MAX over an empty log is NULL; 0 stands in for it and lies before the first event, since seq
// starts at 1.
constexpr std::string_view kCursor = "SELECT COALESCE(MAX(seq),0) FROM code_events";
constexpr std::string_view kInteractions =
    "SELECT id,payload,status FROM code_interactions WHERE session=?1 ORDER BY rowid";
constexpr std::string_view kInteractionDone = "UPDATE code_interactions SET status=?2 WHERE id=?1";
constexpr std::string_view kInteractionSession =
    "SELECT session FROM code_interactions WHERE id=?1 AND status='pending'";

constexpr std::uint64_t kPageLimit = 500;

// Event types that change the session's status. A type not listed here is logged and leaves the
// status as it was.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kStatusOfType = {{
    {"agent_start", "running"},
    {"agent_settled", "settled"},
    {"relay_process_exit", "unknown"},
    {"extension_ui_request", "waiting_input"},
}};

// Stored JSON that does not read is shown as null rather than failing the whole answer.
nlohmann::json stored_json_or_null(std::string_view text) {
  auto value = read_stored<nlohmann::json>(text);
  return value ? std::move(*value) : nlohmann::json(nullptr);
}

// An interaction id is one key for every session: a request that reuses the id of a question still
// pending in another session must not take that question away from it.
Result<bool> pending_in_another_session(sqlite::Database& database, const std::string& id, std::string_view session) {
  auto query = TRY(Statement::prepare(database, kPendingElsewhere, {id, session}));
  if (!TRY(query.step())) return false;
  // The text is copied out of the row so the warning can name the session that keeps the question.
  const std::string other = TRY(query.text(0));
  base::log::get("store")->warn("interaction {} of session {} is still pending; the request of session {} keeps it there",
                                id, other, session);
  return true;
}

Result<void> record_interaction(sqlite::Database& database, std::string_view session, std::string_view type,
                                const nlohmann::json& payload, const std::string& payload_text) {
  // A payload without a text "id" touches no interaction; that is no error, and the event itself
  // is still logged.
  const std::string* id = text_member(payload, "id");
  if (id == nullptr) return {};
  if (type == "extension_ui_request") {
    // Only the interaction is skipped here. Success is answered, so the caller goes on to append
    // the event to the log.
    if (TRY(pending_in_another_session(database, *id, session))) return {};
    return Statement::execute(database, kRequest, {*id, session, payload_text});
  }
  if (type == "extension_ui_resolved") {
    const std::string* status = text_member(payload, "status");
    // A resolution that names no status of its own is stored as "resolved".
    return Statement::execute(database, kInteractionDone, {*id, status != nullptr ? std::string_view(*status) : "resolved"});
  }
  return {};
}

Result<nlohmann::json> event_row(const Statement& row) {
  nlohmann::json event = nlohmann::json::object();
  event["seq"] = TRY(row.integer(0));
  event["session_id"] = TRY(row.text(1));
  event["run_id"] = TRY(row.text(2));
  event["type"] = TRY(row.text(3));
  const std::string payload = TRY(row.text(4));
  // Only the payload is lenient: a column that cannot be read still fails the whole page.
  event["payload"] = stored_json_or_null(payload);
  event["created_at"] = TRY(row.text(5));
  return event;
}

}  // namespace

Result<std::int64_t> CodeStore::event(std::string_view session_id, std::string_view type,
                                      const nlohmann::json& payload) const {
  return locked([&](sqlite::Database& database) {
    return sqlite::in_transaction(database, [&]() -> Result<std::int64_t> {
      // The run stays empty when the session has no row. The event is still appended, and the
      // status update then matches nothing.
      std::string run;
      {
        auto query = TRY(Statement::prepare(database, kSessionRun, {session_id}));
        if (TRY(query.step())) run = TRY(query.text(0));
      }
      const auto status = std::ranges::find(kStatusOfType, type, &std::pair<std::string_view, std::string_view>::first);
      if (status != kStatusOfType.end()) TRY(Statement::execute(database, kStatus, {session_id, status->second}));
      // One canonical text serves both the interaction's request and the event's payload, so the
      // two rows hold the same bytes.
      const std::string payload_text = canonical_text(payload);
      // Status, interaction and event share one transaction, so a failure at any step leaves none
      // of them behind.
      TRY(record_interaction(database, session_id, type, payload, payload_text));
      return append_event(database, session_id, run, type, payload_text);
    });
  });
}

Result<nlohmann::json> CodeStore::events(std::string_view principal, bool all_sessions, std::int64_t after,
                                         std::uint64_t limit) const {
  // A limit of 0 becomes 1 and a limit of 2000 becomes 500. Clamping before the cast also keeps a
  // huge unsigned limit from turning negative, which SQLite would take as no limit.
  const auto page_size = static_cast<std::int64_t>(std::clamp<std::uint64_t>(limit, 1, kPageLimit));
  return locked([&](sqlite::Database& database) -> Result<nlohmann::json> {
    auto query = TRY(Statement::prepare(database, kPage, {after, principal, std::int64_t{all_sessions ? 1 : 0}, page_size}));
    nlohmann::json events = nlohmann::json::array();
    while (TRY(query.step())) events.push_back(TRY(event_row(query)));
    // The cursor is the last seq handed out, not after plus the count: with after 10 and visible
    // events 11 and 14, it is 14. An empty page gives the caller's cursor back, so polling resumes
    // at the same place. It is taken before the array is moved into the answer.
    const std::int64_t next = events.empty() ? after : events.back()["seq"].get<std::int64_t>();
    return nlohmann::json{{"events", std::move(events)}, {"next_cursor", next}};
  });
}

Result<std::int64_t> CodeStore::cursor() const {
  return locked([&](sqlite::Database& database) -> Result<std::int64_t> {
    auto query = TRY(Statement::prepare(database, kCursor));
    // An aggregate without GROUP BY gives exactly one row, so its absence is reported as an error.
    TRY(query.require_row());
    return query.integer(0);
  });
}

Result<nlohmann::json> CodeStore::interactions(std::string_view session_id) const {
  return locked([&](sqlite::Database& database) -> Result<nlohmann::json> {
    auto query = TRY(Statement::prepare(database, kInteractions, {session_id}));
    nlohmann::json interactions = nlohmann::json::array();
    while (TRY(query.step())) {
      nlohmann::json interaction = nlohmann::json::object();
      interaction["id"] = TRY(query.text(0));
      const std::string request = TRY(query.text(1));
      interaction["request"] = stored_json_or_null(request);
      interaction["status"] = TRY(query.text(2));
      interactions.push_back(std::move(interaction));
    }
    return nlohmann::json{{"interactions", std::move(interactions)}};
  });
}

Result<void> CodeStore::interaction_done(std::string_view id, std::string_view status) const {
  // The status is stored as given. An id that matches no row changes nothing and is not an error.
  return locked([&](sqlite::Database& database) { return Statement::execute(database, kInteractionDone, {id, status}); });
}

Result<std::optional<std::string>> CodeStore::interaction_session(std::string_view id) const {
  return locked([&](sqlite::Database& database) -> Result<std::optional<std::string>> {
    auto query = TRY(Statement::prepare(database, kInteractionSession, {id}));
    // No value means that the id is unknown or that its question is no longer pending; the caller
    // cannot tell the two apart.
    if (!TRY(query.step())) return std::nullopt;
    return TRY(query.text(0));
  });
}

}  // namespace store::code
