/*
 * Ties a client's socket to hub topics and to chat transcripts. A transcript watch is counted
 * twice: on the connection, which decides when the hub stops sending the chat to this client, and
 * relay-wide per chat, which covers the watches of all sockets. Subscribing raises both counts,
 * asks the daemon, then sends the catch-up; a refusal undoes both. The coroutines hold the hub and
 * the connection by reference, so both must outlive them.
 */
#include "relay/commands/subscriptions.hpp"

#include <set>

#include "base/async/mutex.hpp"
#include "base/text/white_space.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/commands/catch_up.hpp"
#include "relay/commands/connection.hpp"
#include "relay/hub/hub.hpp"
#include "relay/protocol/server_messages.hpp"
#include "relay/state/topics.hpp"
#include "relay/state/transcripts.hpp"

namespace relay::commands {

namespace {

// Blank ids such as "  " are refused, but the trimmed text is only tested: callers go on with the
// id as the client sent it.
std::expected<void, ApiError> require_session(const std::string& session_id) {
  if (base::text::trim_white_space(session_id).empty()) {
    return std::unexpected(ApiError::bad_request("session id is required"));
  }
  return {};
}

// Gives back the socket's watch that a failed subscription had taken.
void roll_back_watch(state::Transcripts& transcripts, Hub& hub, Connection& connection, const std::string& session_id) {
  {
    const auto refs = transcripts.refs.lock();
    const auto found = refs->find(session_id);
    // A count of 2 stays as 1; a count of 1 reaches 0 and is erased, so the map holds no idle
    // chats.
    if (found != refs->end() && --found->second == 0) refs->erase(found);
  }
  // The same socket may watch a chat more than once, so the hub keeps sending until its last watch
  // is gone.
  if (connection.release_transcript(session_id).remaining == 0) {
    connection.forget_transcript(session_id);
    hub.remove_subscription(connection.client_id(), session_id);
  }
}

}  // namespace

Outcome subscribe(Hub& hub, Connection& connection, const ClientCommand& command) {
  std::set<std::string> topics(command.window_references.begin(), command.window_references.end());
  if (!command.session_id.empty()) topics.insert(command.session_id);
  // Taken before the set is moved away below. The set drops duplicates: references a, a and
  // session b count as 2.
  const auto count = topics.size();
  hub.set_subscriptions(connection.client_id(), topics.empty() ? std::nullopt : std::optional(std::move(topics)));
  return nlohmann::json{{"subscribed", count}};
}

boost::asio::awaitable<Outcome> subscribe_transcript(const state::Sessions& sessions, Hub& hub, state::LiveRuns& live,
                                                     Connection& connection, ClientCommand command) {
  if (auto required = require_session(command.session_id); !required) {
    co_return std::unexpected(std::move(required.error()));
  }
  // Refers into the coroutine's own copy of the command, so it stays valid across each suspension.
  const auto& session_id = command.session_id;
  connection.add_transcript(session_id);
  // The client is on the hub before the daemon is asked, so events that follow the subscription at
  // once already have a receiver.
  hub.add_subscription(connection.client_id(), session_id);
  {
    const auto lock = sessions.topics->lock(state::transcript_topic(session_id));
    const auto held = co_await lock->lock();
    // The counts are locked for this statement alone and not across the daemon call; the topic
    // lock is what keeps the count and the daemon's answer in step, through the rollback too.
    ++(*sessions.transcripts->refs.lock())[session_id];
    auto subscribed = co_await sessions.rpc->subscribe(state::transcript_topic(session_id));
    if (!subscribed) {
      roll_back_watch(*sessions.transcripts, hub, connection, session_id);
      co_return std::unexpected(ApiError::from(subscribed.error()));
    }
  }
  send_catch_up(hub, live, connection, session_id);
  co_return nlohmann::json{{"subscribed", true}};
}

boost::asio::awaitable<Outcome> unsubscribe_transcript(state::Transcripts& transcripts, Hub& hub,
                                                       Connection& connection, ClientCommand command) {
  if (auto required = require_session(command.session_id); !required) {
    co_return std::unexpected(std::move(required.error()));
  }
  const auto& session_id = command.session_id;
  const auto released = connection.release_transcript(session_id);
  // A socket that held no watch skips the relay-wide release; otherwise a stray request would use
  // up a watch that belongs to another client. It still gets the normal answer.
  if (released.held) {
    auto unsubscribed = co_await transcripts.unsubscribe(session_id);
    if (!unsubscribed) co_return std::unexpected(std::move(unsubscribed.error()));
  }
  if (released.remaining == 0) {
    connection.forget_transcript(session_id);
    hub.remove_subscription(connection.client_id(), session_id);
  }
  co_return nlohmann::json{{"subscribed", false}};
}

// The chat id goes out both beside the message, for the hub, and within it, for the client.
void send_rpc_event(Hub& hub, const Connection& connection, const std::string& session_id, nlohmann::json event) {
  hub.send_to(connection.client_id(), {session_id, server_messages::rpc_event(session_id, event)});
}

}  // namespace relay::commands
