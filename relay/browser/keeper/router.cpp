/*
 * Sorts the JSON messages of several clients that share one pipe, each step returning what is to
 * be sent as a Routed. A client's command gets a pipe-wide id, remembered in pending_;
 * from_browser hands a message with an unsigned id to answer, which looks that entry up, and one
 * with a method to event, which goes by session id. connect has to come before a client's first
 * message, and session_made replays what arrived before the browser session existed.
 */
#include "relay/browser/keeper/router.hpp"

#include <utility>

#include "base/json/members.hpp"
#include "base/json/parse.hpp"
#include "base/json/write.hpp"
#include "relay/browser/json_text.hpp"

namespace relay::browser::keeper {

namespace {

// What the browser itself answers to a message it cannot take as a command; here the keeper answers,
// since an answer without an id could not be told apart from another client's.
std::string refusal(int code, std::string_view message) {
  return base::json::dump(nlohmann::json{{"error", {{"code", code}, {"message", message}}}});
}

const std::string* session_of(const nlohmann::json& message) { return base::json::text_member(message, "sessionId"); }

}  // namespace

// The entry starts with an empty session, which from_client reads as "not ready yet". Without the
// entry, from_client would drop the client's messages.
Routed Router::connect(ClientId client) {
  Routed out;
  clients_[client] = {};
  send_own(out, "Target.attachToBrowserTarget", nlohmann::json::object(), {Pending::Kind::browser_session, client, {}});
  return out;
}

Routed Router::from_client(ClientId client, std::string_view text) {
  Routed out;
  const auto found = clients_.find(client);
  if (found == clients_.end()) return out;
  // The text is kept unparsed, so even a malformed message is refused only when session_made
  // replays the queue through command.
  if (found->second.session.empty()) {
    found->second.waiting.emplace_back(text);
    return out;
  }
  command(out, client, text);
  return out;
}

Routed Router::from_browser(std::string_view text) {
  Routed out;
  auto parsed = base::json::parse(text);
  if (!parsed || !parsed->is_object()) return out;
  auto& message = *parsed;
  if (const auto* id = base::json::member(message, "id"); id && id->is_number_unsigned()) {
    answer(out, std::move(message), id->get<std::uint64_t>());
  } else if (base::json::text_member(message, "method")) {
    event(out, std::move(message), text);
  }
  return out;
}

Routed Router::disconnect(ClientId client) {
  Routed out;
  const auto found = clients_.find(client);
  if (found == clients_.end()) return out;
  // With no session yet there is nothing to detach. The pending attach request outlives the
  // client, and session_made detaches the session if it still arrives.
  if (!found->second.session.empty()) {
    send_own(out, "Target.detachFromTarget", {{"sessionId", found->second.session}}, {Pending::Kind::own, client, {}});
  }
  forget(client);
  return out;
}

void Router::send_own(Routed& out, std::string method, nlohmann::json params, Pending pending) {
  // One counter numbers the router's own commands and the clients' alike, so an id on the pipe
  // finds exactly one entry in pending_.
  const auto id = next_id_++;
  pending_.emplace(id, std::move(pending));
  const nlohmann::json command = {{"id", id}, {"method", std::move(method)}, {"params", std::move(params)}};
  out.to_browser.push_back(base::json::dump(command));
}

void Router::command(Routed& out, ClientId client, std::string_view text) {
  auto parsed = base::json::parse(text);
  if (!parsed) return out.to_clients.push_back({client, refusal(-32700, "Message must be valid JSON")});
  auto& message = *parsed;
  if (!message.is_object()) return out.to_clients.push_back({client, refusal(-32600, "Message must be an object")});
  const auto* id = base::json::member(message, "id");
  if (!id || !id->is_number_integer()) {
    return out.to_clients.push_back({client, refusal(-32600, "Message must have integer 'id' property")});
  }
  // If a client sends id 7 while next_id_ is 12, the browser sees 12 and pending_ maps 12 back to
  // 7. The client's id is stored as JSON, so it returns exactly as it was given, negative numbers
  // included.
  const auto sent_as = next_id_++;
  pending_.emplace(sent_as, Pending{Pending::Kind::client_command, client, *id});
  message["id"] = sent_as;
  // at() finds the client because both callers, from_client and session_made, have just looked it
  // up and seen a session.
  if (!message.contains("sessionId")) message["sessionId"] = clients_.at(client).session;
  out.to_browser.push_back(base::json::dump(message));
}

void Router::answer(Routed& out, nlohmann::json message, std::uint64_t id) {
  const auto found = pending_.find(id);
  if (found == pending_.end()) return;
  // Taken out before the erase, which destroys the entry. Each id is answered once; a second
  // answer under it finds nothing and is dropped.
  const auto pending = std::move(found->second);
  pending_.erase(found);
  if (pending.kind == Pending::Kind::own) return;
  if (pending.kind == Pending::Kind::browser_session) return session_made(out, pending.client, message);
  const auto client = clients_.find(pending.client);
  if (client == clients_.end()) return;
  message["id"] = pending.id;
  // Only the client's own browser session id is hidden. Answers on sessions the client made keep
  // theirs, as the client needs it to tell them apart.
  if (const auto* session = session_of(message); session && *session == client->second.session) message.erase("sessionId");
  // An attach answer names the session the client just made.
  if (const auto* result = base::json::member(message, "result")) {
    if (const auto* made = base::json::text_member(*result, "sessionId")) sessions_[*made] = pending.client;
  }
  out.to_clients.push_back({pending.client, base::json::dump(message)});
}

void Router::event(Routed& out, nlohmann::json message, std::string_view text) {
  const auto* session = session_of(message);
  if (!session) {
    // Only the keeper's own sessions live at the pipe's top level; the browser dropping one of them
    // leaves its client without a browser.
    if (text_at(message, "/method") != "Target.detachedFromTarget") return;
    const auto gone = browser_sessions_.find(text_at(message, "/params/sessionId"));
    if (gone == browser_sessions_.end()) return;
    out.dropped.push_back(gone->second);
    // forget takes the id by value, so it may erase the very map entry that gone points to. A
    // later disconnect for this client then finds nothing and sends no detach.
    return forget(gone->second);
  }
  if (const auto browser = browser_sessions_.find(*session); browser != browser_sessions_.end()) {
    const auto client = browser->second;
    follow_sessions(message, client);
    message.erase("sessionId");
    return out.to_clients.push_back({client, base::json::dump(message)});
  }
  if (const auto owner = sessions_.find(*session); owner != sessions_.end()) {
    // Copied out first, because follow_sessions may erase entries of sessions_ and so end the
    // iterator's validity.
    const auto client = owner->second;
    follow_sessions(message, client);
    // Nothing was rewritten, so the original text is passed on instead of being written out again.
    out.to_clients.push_back({client, std::string(text)});
  }
}

void Router::session_made(Routed& out, ClientId client, const nlohmann::json& answer) {
  const auto session = text_at(answer, "/result/sessionId");
  const auto found = clients_.find(client);
  // The client left while its session was being made. Nobody will use the session, so it is
  // detached at once rather than left open in the browser.
  if (found == clients_.end()) {
    if (!session.empty()) send_own(out, "Target.detachFromTarget", {{"sessionId", session}}, {Pending::Kind::own, client, {}});
    return;
  }
  // An error answer carries no session id and ends here too: the client can never be served, so
  // the keeper is asked to let it go.
  if (session.empty()) {
    out.dropped.push_back(client);
    return forget(client);
  }
  // The session has to be stored before the replay, since command reads it from the client's
  // entry. The queue is moved out first and replayed in the order of arrival.
  found->second.session = session;
  browser_sessions_[session] = client;
  for (auto waiting = std::exchange(found->second.waiting, {}); const auto& text : waiting) command(out, client, text);
}

void Router::follow_sessions(const nlohmann::json& event, ClientId client) {
  const auto method = text_at(event, "/method");
  const auto session = text_at(event, "/params/sessionId");
  if (session.empty()) return;
  if (method == "Target.attachedToTarget") sessions_[session] = client;
  if (method == "Target.detachedFromTarget") sessions_.erase(session);
}

// Removes every trace of the client except its pending entries of the other two kinds. Those must
// stay: a browser_session answer still leads to a detach in session_made, and an own answer is
// swallowed by kind.
void Router::forget(ClientId client) {
  if (const auto found = clients_.find(client); found != clients_.end()) {
    browser_sessions_.erase(found->second.session);
    clients_.erase(found);
  }
  std::erase_if(sessions_, [client](const auto& entry) { return entry.second == client; });
  std::erase_if(pending_, [client](const auto& entry) {
    return entry.second.kind == Pending::Kind::client_command && entry.second.client == client;
  });
}

}  // namespace relay::browser::keeper
