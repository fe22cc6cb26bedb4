/*
 * Copies values out of the relay's shared state for the commands, and asks the daemon where a copy
 * is not enough. The plain functions return by value, so no caller is left with a reference into
 * locked data. The coroutines take the state by shared pointer, which keeps it alive while they
 * are suspended, and those that report failure turn the daemon's error into an ApiError.
 */
#include "relay/commands/state_link.hpp"

#include "base/async/deadline.hpp"

namespace relay::commands::link {

namespace {

constexpr std::chrono::seconds kUnsubscribeDeadline{15};

std::string transcript_topic(const std::string& session_id) { return "transcript:" + session_id; }

}  // namespace

nlohmann::json directory_value(state::RelayState& state) { return *state.directory.lock(); }

// Number and value are read under one hold of the publication lock, so they belong together.
// Before a value is published, the current directory is paired with the stored number.
std::pair<std::uint64_t, nlohmann::json> directory_snapshot(state::RelayState& state) {
  const auto published = state.published_directory.lock();
  if (published->second) return {published->first, *published->second};
  return {published->first, directory_value(state)};
}

nlohmann::json cached_session_statuses(state::RelayState& state) {
  const auto last = state.last_statuses.lock();
  return *last ? **last : nlohmann::json::object();
}

boost::asio::awaitable<std::expected<void, ApiError>> refresh_directory(std::shared_ptr<state::RelayState> state) {
  // Listening starts before the daemon is asked; a snapshot that came between the two steps would
  // otherwise be missed. Running out of time afterwards still counts as success.
  auto snapshots = state->directory_snapshots.subscribe();
  auto subscribed = co_await state->rpc->subscribe("directory");
  if (!subscribed) co_return std::unexpected(ApiError::from(subscribed.error()));
  (void)co_await base::async::with_deadline(snapshots.changed(), std::chrono::steady_clock::now() + kRefreshWait);
  co_return std::expected<void, ApiError>{};
}

boost::asio::awaitable<void> resubscribe_directory(std::shared_ptr<state::RelayState> state) {
  (void)co_await state->rpc->subscribe("directory");
}

boost::asio::awaitable<std::expected<void, ApiError>> unsubscribe_transcript(std::shared_ptr<state::RelayState> state,
                                                                             std::string session_id) {
  const auto topic = transcript_topic(session_id);
  const auto lock = state->topic_lock(topic);
  const auto held = co_await lock->lock();
  bool last = false;
  {
    // This block lets go of the counts before the daemon call suspends, while the topic lock stays
    // held to the end. A count of 2 becomes 1 and the daemon is not asked; a count of 1 is erased
    // and the daemon is.
    const auto refs = state->transcript_refs.lock();
    const auto found = refs->find(session_id);
    if (found == refs->end()) co_return std::expected<void, ApiError>{};
    if (found->second <= 1) {
      refs->erase(found);
      last = true;
    } else {
      --found->second;
    }
  }
  if (!last) co_return std::expected<void, ApiError>{};
  auto client = co_await state->rpc->client();
  if (!client) co_return std::unexpected(ApiError::from(client.error()));
  nlohmann::json params{{"topic", topic}};
  auto answer = co_await (*client)->call("unsubscribe", std::move(params), kUnsubscribeDeadline);
  if (!answer) co_return std::unexpected(ApiError::from(answer.error()));
  co_return std::expected<void, ApiError>{};
}

boost::asio::awaitable<std::expected<pi::manager::ModelCatalog, ApiError>> model_catalog(
    std::shared_ptr<state::RelayState> state) {
  // Held across the fetch, so callers that arrive meanwhile wait and then find the catalogue
  // cached. A failed fetch stores nothing, so the next call asks again.
  const auto held = co_await state->model_catalog.lock.lock();
  if (state->model_catalog.catalog) co_return *state->model_catalog.catalog;
  auto fetched = co_await state->rpc->model_catalog();
  if (!fetched) co_return std::unexpected(ApiError::from(fetched.error()));
  state->model_catalog.catalog = *fetched;
  co_return std::move(*fetched);
}

}  // namespace relay::commands::link
