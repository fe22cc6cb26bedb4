// Chat transcripts answered from the agent daemon with the relay's own status knowledge laid over
// them, the per-chat count of client subscriptions that need a transcript topic, and the cached model
// catalogue. Every transcript-topic change holds the chat's "transcript:<id>" topic lock, so one chat's
// subscriptions, unsubscriptions and resubscriptions never interleave.
#include <utility>

#include "relay/state/relay_state.hpp"
#include "relay/state/status_table.hpp"

namespace relay::state {

namespace {

std::string transcript_topic(const std::string& session_id) { return "transcript:" + session_id; }

bool names_missing_session(const std::string& message) {
  return message.find("session not found") != std::string::npos || message.find("not_found") != std::string::npos;
}

}  // namespace

boost::asio::awaitable<std::expected<core::session::SessionTranscript, ApiError>> RelayState::transcript(
    std::string session_id) {
  auto reply = co_await rpc->transcript(std::move(session_id));
  if (!reply) {
    auto& message = reply.error().message;
    if (names_missing_session(message)) co_return std::unexpected(ApiError::not_found("session not found"));
    co_return std::unexpected(ApiError{500, std::move(message)});
  }
  auto decoded = core::session::SessionTranscript::deserialize(*reply);
  if (!decoded) co_return std::unexpected(ApiError{500, "decode transcript: " + decoded.error().message});
  auto& session = decoded->session;
  const auto table = cached_session_statuses();
  if (const auto* entry = table_entry(table, session.id)) take_status(session, *entry);
  decorate(session);
  co_return std::move(*decoded);
}

boost::asio::awaitable<std::expected<void, ApiError>> RelayState::unsubscribe_transcript(std::string session_id) {
  const auto topic = transcript_topic(session_id);
  const auto lock = topic_lock(topic);
  const auto guard = co_await lock->lock();
  bool last = false;
  {
    const auto refs = transcript_refs.lock();
    if (const auto found = refs->find(session_id); found != refs->end()) {
      last = found->second <= 1;
      if (last) {
        refs->erase(found);
      } else {
        --found->second;
      }
    }
  }
  if (!last) co_return std::expected<void, ApiError>{};

  auto client = co_await rpc->client();
  if (!client) co_return std::unexpected(ApiError::from(client.error()));
  nlohmann::json params = nlohmann::json::object();
  params["topic"] = topic;
  auto answer = co_await (*client)->call("unsubscribe", std::move(params), timings.unsubscribe_deadline);
  if (!answer) co_return std::unexpected(ApiError::from(answer.error()));
  co_return std::expected<void, ApiError>{};
}

boost::asio::awaitable<void> RelayState::resubscribe_transcript(std::string session_id) {
  const auto topic = transcript_topic(session_id);
  const auto lock = topic_lock(topic);
  const auto guard = co_await lock->lock();
  bool referenced = false;
  {
    const auto refs = transcript_refs.lock();
    const auto found = refs->find(session_id);
    referenced = found != refs->end() && found->second > 0;
  }
  // A failure is not reported: the next "agentd_up", "transcript_refresh" or hand-over tries again.
  if (referenced) (void)co_await rpc->subscribe(topic);
}

boost::asio::awaitable<std::expected<pi::manager::ModelCatalog, ApiError>> RelayState::model_catalog() {
  // Held across the fetch: callers that arrive meanwhile wait and then share its result.
  const auto guard = co_await models.lock.lock();
  if (models.catalog) co_return *models.catalog;
  auto fetched = co_await rpc->model_catalog();
  if (!fetched) co_return std::unexpected(ApiError::from(fetched.error()));
  models.catalog = *fetched;
  co_return std::move(*fetched);
}

boost::asio::awaitable<void> RelayState::forget_model_catalog() {
  const auto guard = co_await models.lock.lock();
  models.catalog.reset();
}

}  // namespace relay::state
