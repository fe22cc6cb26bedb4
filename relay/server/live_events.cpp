/*
 * Drains the agent event channel in batches: each batch is first written to the coding log, then
 * its events are handled one by one in arrival order. Handling folds an event into the live turn
 * and questions, broadcasts it and updates the working set. It never suspends itself; whatever has
 * to wait is spawned as a detached task, so a slow chat does not delay the others. The loop ends
 * when the channel yields no more events.
 */
#include "relay/server/live_events.hpp"

#include <chrono>
#include <set>
#include <string_view>
#include <vector>

#include "base/async/mutex.hpp"
#include "base/async/task.hpp"
#include "base/json/members.hpp"
#include "base/log.hpp"
#include "base/text/uuid.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/code/observer.hpp"
#include "relay/hub/hub.hpp"
#include "relay/live/questions.hpp"
#include "relay/live/turn.hpp"
#include "relay/protocol/server_messages.hpp"
#include "relay/server/grant_delegate.hpp"
#include "relay/server/resubscribe_topics.hpp"
#include "relay/state/access.hpp"
#include "relay/state/capabilities.hpp"
#include "relay/state/chats.hpp"
#include "relay/state/live_runs.hpp"
#include "relay/state/settings.hpp"
#include "relay/state/statuses.hpp"
#include "relay/state/topics.hpp"
#include "relay/state/transcripts.hpp"
#include "store/code/store.hpp"

namespace relay::server {

namespace {

namespace asio = boost::asio;
using nlohmann::json;

// No type may be in both sets: handle reads a change as "working" exactly when the type is not in
// the ending set.
const std::set<std::string_view> kStartsWork = {"agent_start", "message_start", "message_update",
                                                "tool_execution_start"};
const std::set<std::string_view> kEndsWork = {"agent_end", "relay_process_exit"};
// The most events observed in one transaction: the coding API's requests wait for the store meanwhile.
constexpr std::size_t kObservedAtOnce = 256;

bool reads_as_uuid(const json& value) {
  return value.is_string() && base::text::parse_uuid(value.get_ref<const std::string&>()).has_value();
}

// A delegate request is never shown to clients: it only starts a grant, and only a well-formed one.
void request_delegate(const state::RelayState& state, const asio::any_io_executor& executor, const std::string& chat,
                      const json& event) {
  const auto child = event.value("child", json());
  const auto nonce = event.value("nonce", json());
  // A missing member reads as null and fails the UUID test. A chat cannot ask for itself as its
  // delegate.
  if (chat.empty() || !reads_as_uuid(child) || !reads_as_uuid(nonce) || child.get<std::string>() == chat) return;
  base::async::spawn(executor, grant_delegate(child.get<std::string>(), chat, nonce.get<std::string>(), state.sessions,
                                              state.access->capabilities))
      .detach();
}

void fold_and_broadcast(state::RelayState& state, const std::string& chat, json& event) {
  const auto now = unix_ms(state.settings->wall_clock());
  // Held until the function returns, so the fold and its broadcast happen under one lock and
  // another holder never sees the one without the other. The questions lock is taken inside it;
  // taking the two in the opposite order elsewhere could deadlock.
  const auto turns = state.live->turns.lock();
  if (!chat.empty()) {
    live::apply(*turns, chat, event, now);
    live::keep_questions(*state.live->questions.lock(), chat, event);
  }
  // An event without a chat is not folded and goes out with no chat id as its target.
  state.hub->broadcast({chat.empty() ? std::nullopt : std::optional(chat), server_messages::rpc_event(chat, event)});
}

// Runs beside the loop: the chat's topic lock may be held for long (adoption retries under it), and
// one chat's wait must not hold up every other chat's events.
asio::awaitable<void> revoke_unless_running(state::Sessions sessions, std::shared_ptr<state::Capabilities> capabilities,
                                            std::string chat) {
  const auto lock = sessions.topics->lock(state::session_topic(chat));
  const auto held = co_await lock->lock();
  // Checked only once the lock is held, because the chat may have been started again during the
  // wait; its capability must then survive.
  if (!sessions.rpc->is_running(chat)) capabilities->revoke(chat);
}

// Events that came together reach the coding log in one transaction: one flush to the disk for a
// busy moment rather than one per event. Each is observed before it is folded, in its order.
void observe(const store::code::CodeStore& store, const std::vector<state::AgentEvent>& events) {
  const auto observed = store.batch([&] {
    for (const auto& [chat, event] : events) {
      // Delegate requests carry a nonce and are kept out of the log, just as they are kept from
      // clients.
      if (base::json::text_or_empty(event, "type") != "delegate_requested") code::observe(store, chat, event);
    }
  });
  // A failed batch is only logged; its events are still folded and broadcast.
  if (!observed) base::log::get("code")->error("coding event persistence failed: {}", observed.error());
}

void handle(const std::shared_ptr<state::RelayState>& state, const asio::any_io_executor& executor,
            const std::string& chat, json& event) {
  const auto type = base::json::text_or_empty(event, "type");
  if (type == "delegate_requested") {
    request_delegate(*state, executor, chat, event);
    return;
  }
  // These two only renew the transcript subscription and return before the broadcast, so clients
  // do not see them.
  if (type == "transcript_refresh" || type == "agentd_handoff") {
    base::async::spawn(executor, state->sessions.transcripts->resubscribe(chat)).detach();
    return;
  }
  fold_and_broadcast(*state, chat, event);
  if (type == "agentd_up") {
    // Marks the directory stale for keep_directory to fetch again. Unlike the cases above, this
    // event has already been broadcast.
    state->sessions.topics->invalidate("directory");
    base::async::spawn(executor, resubscribe_topics(state->sessions)).detach();
  }
  bool changed = false;
  if (kEndsWork.contains(type)) changed = state->sessions.chats->set_working(chat, false);
  if (kStartsWork.contains(type)) changed = state->sessions.chats->set_working(chat, true);
  if (type == "relay_process_exit" || type == "session_closed")
    base::async::spawn(executor, revoke_unless_running(state->sessions, state->access->capabilities, chat)).detach();
  // Sent only when the working set really changed. An "agent_start" that changes it sends true, an
  // "agent_end" sends false, and a type in neither set leaves `changed` false.
  if (changed) state->sessions.statuses->broadcast_working(chat, !kEndsWork.contains(type));
}

}  // namespace

std::uint64_t unix_ms(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  // A negative count cast to unsigned would wrap, turning -1 into 18446744073709551615.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

asio::awaitable<void> live_events(std::shared_ptr<state::RelayState> state,
                                  base::async::UnboundedReceiver<state::AgentEvent> events) {
  const auto executor = co_await asio::this_coro::executor;
  std::vector<state::AgentEvent> arrived;
  while (auto next = co_await events.receive()) {
    arrived.clear();
    arrived.push_back(std::move(*next));
    // Takes what already waits without suspending. With 300 events waiting, the first batch has
    // 256 and the next begins with the other 44.
    while (arrived.size() < kObservedAtOnce) {
      auto more = events.try_receive();
      if (!more) break;
      arrived.push_back(std::move(*more));
    }
    observe(*state->features.code, arrived);
    for (auto& [chat, event] : arrived) {
      // Awaited before each event, not once per batch, since one batch can broadcast up to 256
      // messages.
      co_await state->hub->make_room();
      handle(state, executor, chat, event);
    }
  }
}

}  // namespace relay::server
