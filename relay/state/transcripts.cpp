/*
 * Fetches transcripts through the session manager and lays the last published statuses over them,
 * and gives up or renews the daemon's transcript topic by the counts in refs. unsubscribe and
 * resubscribe take the topic's async lock before they read refs and keep it across the daemon
 * call, so a decision made from the count still holds when the call runs.
 */
#include "relay/state/transcripts.hpp"

#include <utility>

#include "base/async/mutex.hpp"
#include "pi/agentd/unknown_session.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/state/chats.hpp"
#include "relay/state/directory.hpp"
#include "relay/state/status_table.hpp"
#include "relay/state/statuses.hpp"
#include "relay/state/topics.hpp"

namespace relay::state {

Transcripts::Transcripts(std::shared_ptr<pi::RpcManager> rpc, std::shared_ptr<Topics> topics,
                         std::shared_ptr<Statuses> statuses, std::shared_ptr<Chats> chats,
                         std::shared_ptr<Directory> directory, std::chrono::milliseconds unsubscribe_deadline)
    : rpc_(std::move(rpc)),
      topics_(std::move(topics)),
      statuses_(std::move(statuses)),
      chats_(std::move(chats)),
      directory_(std::move(directory)),
      unsubscribe_deadline_(unsubscribe_deadline) {}

boost::asio::awaitable<std::expected<core::session::SessionTranscript, ApiError>> Transcripts::transcript(
    std::string session_id) {
  auto reply = co_await rpc_->transcript(std::move(session_id));
  if (!reply) {
    auto& message = reply.error().message;
    // Only an error that names an unknown session becomes "not found", with a fixed text; other
    // failures keep their message under status 500.
    if (pi::agentd::names_unknown_session(message))
      co_return std::unexpected(ApiError::not_found(std::string(pi::agentd::kUnknownSession)));
    co_return std::unexpected(ApiError{500, std::move(message)});
  }
  auto decoded = core::session::SessionTranscript::deserialize(*reply);
  if (!decoded) co_return std::unexpected(ApiError{500, "decode transcript: " + decoded.error().message});
  auto& session = decoded->session;
  // cached() returns a copy, so the entry pointer stays valid while it is read, without holding
  // the statuses lock.
  const auto table = statuses_->cached();
  if (const auto* entry = table_entry(table, session.id)) take_status(session, *entry);
  chats_->decorate(session);
  co_return std::move(*decoded);
}

boost::asio::awaitable<std::expected<void, ApiError>> Transcripts::unsubscribe(std::string session_id) {
  const auto topic = transcript_topic(session_id);
  const auto lock = topics_->lock(topic);
  const auto guard = co_await lock->lock();
  bool last = false;
  {
    // This scope releases the refs lock before anything further is awaited.
    const auto held = refs.lock();
    if (const auto found = held->find(session_id); found != held->end()) {
      // A count of 2 drops to 1 and the topic stays; a count of 1 erases the entry and goes on to
      // the daemon. A chat without an entry leaves last false and succeeds without a call.
      last = found->second <= 1;
      if (last) {
        held->erase(found);
      } else {
        --found->second;
      }
    }
  }
  if (!last) co_return std::expected<void, ApiError>{};
  // Runs before the daemon is asked, so the held transcript is dropped even when the call below
  // fails.
  directory_->forget_transcript(topic);

  auto client = co_await rpc_->client();
  if (!client) co_return std::unexpected(ApiError::from(client.error()));
  nlohmann::json params = nlohmann::json::object();
  params["topic"] = topic;
  auto answer = co_await (*client)->call("unsubscribe", std::move(params), unsubscribe_deadline_);
  if (!answer) co_return std::unexpected(ApiError::from(answer.error()));
  co_return std::expected<void, ApiError>{};
}

boost::asio::awaitable<void> Transcripts::resubscribe(std::string session_id) {
  const auto topic = transcript_topic(session_id);
  const auto lock = topics_->lock(topic);
  const auto guard = co_await lock->lock();
  bool referenced = false;
  {
    const auto held = refs.lock();
    const auto found = held->find(session_id);
    // An unsubscription that held the lock first may have erased the entry, and then the topic
    // must not be opened again.
    referenced = found != held->end() && found->second > 0;
  }
  // A failure is not reported: the next "agentd_up", "transcript_refresh" or hand-over tries again.
  if (referenced) (void)co_await rpc_->subscribe(topic);
}

}  // namespace relay::state
