#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/async/task.hpp"
#include "pi/agentd/detail/internals.hpp"

namespace asio = boost::asio;

namespace pi::agentd {

namespace {

// A non-negative integer written without fraction or exponent; anything else matches no call.
std::uint64_t call_id_of(const nlohmann::json& frame) {
  const auto id = frame.find("id");
  if (id == frame.end()) return 0;
  if (id->is_number_unsigned()) return id->get<std::uint64_t>();
  if (id->is_number_integer() && id->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(id->get<std::int64_t>());
  return 0;
}

std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

namespace detail {

asio::awaitable<void> resubscribe(SharedClient client, std::string topic) {
  (void)co_await client->subscribe(std::move(topic), client->config().timings.resubscribe);
}

}  // namespace detail

struct ReaderSteps {
  static asio::awaitable<void> result(AgentdClient& c, const nlohmann::json& frame) {
    const std::uint64_t id = call_id_of(frame);
    AgentdResult outcome;
    const auto ok = frame.find("ok");
    if (ok != frame.end() && ok->is_boolean() && ok->get<bool>()) {
      const auto value = frame.find("value");
      outcome = value == frame.end() ? nlohmann::json() : *value;
    } else {
      const auto error = frame.find("error");
      outcome = std::unexpected(read_agentd_error(error == frame.end() ? nullptr : &*error));
    }
    auto guard = co_await c.pending_lock_.lock();
    const auto entry = c.pending_.find(id);
    if (entry == c.pending_.end()) co_return;
    PendingCall call = std::move(entry->second);
    c.pending_.erase(entry);
    if (outcome) {
      std::optional<std::string> session = call.session_id;
      if (call.method == "session.create") session = outcome->is_object() ? text_member(*outcome, "sessionId") : std::nullopt;
      if (session) {
        std::lock_guard open(c.open_sessions_lock_);
        if (call.method == "session.open" || call.method == "session.create" || call.method == "session.reload")
          c.open_sessions_.insert(*session);
        else if (call.method == "session.close")
          c.open_sessions_.erase(*session);
      }
    }
    call.reply.send(std::move(outcome));
  }

  static void event(AgentdClient& c, const nlohmann::json& frame) {
    const std::optional<std::string> session = text_member(frame, "session");
    const auto found = frame.find("event");
    const nlohmann::json event = found == frame.end() ? nlohmann::json() : *found;
    if (session && event.is_object()) {
      if (const auto type = text_member(event, "type")) {
        std::lock_guard open(c.open_sessions_lock_);
        if (*type == "session_opened") c.open_sessions_.insert(*session);
        else if (*type == "session_closed") c.open_sessions_.erase(*session);
      }
    }
    if (c.event_sink_) c.event_sink_(session, event);
  }

  static asio::awaitable<void> state(AgentdClient& c, const nlohmann::json& frame) {
    auto read = read_state_frame(frame);
    if (!read) co_return;
    const StateFrame& state = *read;
    bool forward = false;
    bool resubscribe = false;
    {
      auto topics = co_await c.topics_lock_.lock();
      auto resync = co_await c.resync_lock_.lock();
      if (state.snapshot) {
        c.resyncing_.erase(state.topic);
        c.topic_seq_[state.topic] = state.seq;
        forward = true;
      } else if (!c.resyncing_.contains(state.topic)) {
        const auto last = c.topic_seq_.find(state.topic);
        if (last == c.topic_seq_.end() || state.seq != last->second + 1) {
          c.resyncing_.insert(state.topic);
          resubscribe = true;
        } else {
          last->second = state.seq;
          forward = true;
        }
      }
    }
    if (resubscribe)
      base::async::spawn(co_await asio::this_coro::executor, detail::resubscribe(c.shared_from_this(), state.topic))
          .detach();
    if (!forward) co_return;
    if (c.state_sink_) c.state_sink_(state);
    if (!state.snapshot) co_return;
    // The oldest subscribe of this topic takes the snapshot as its answer.
    auto guard = co_await c.pending_lock_.lock();
    auto oldest = c.pending_.end();
    for (auto it = c.pending_.begin(); it != c.pending_.end(); ++it)
      if (it->second.topic == state.topic && (oldest == c.pending_.end() || it->first < oldest->first)) oldest = it;
    if (oldest == c.pending_.end()) co_return;
    PendingCall call = std::move(oldest->second);
    c.pending_.erase(oldest);
    call.reply.send(nlohmann::json{{"topic", state.topic}, {"seq", state.seq}});
  }

  static asio::awaitable<void> close_path(AgentdClient& c) {
    c.closed_.exchange(true);
    std::vector<std::string> sessions;
    {
      std::lock_guard open(c.open_sessions_lock_);
      sessions.assign(c.open_sessions_.begin(), c.open_sessions_.end());
    }
    if (c.event_sink_) {
      for (const auto& session : sessions) {
        c.event_sink_(session, nlohmann::json{{"type", "agentd_down"}});
        c.event_sink_(session, nlohmann::json{{"type", "relay_process_exit"}, {"message", "agentd connection closed"}});
      }
    }
    auto guard = co_await c.pending_lock_.lock();
    c.pending_.clear();
  }
};

asio::awaitable<void> detail::ClientInternals::reader_task(UnixSocket read_side, SharedClient client) {
  using namespace asio::experimental::awaitable_operators;
  AgentdClient& c = *client;
  // The closed flag is looked at before each wait as well: a close that raced with a frame is then
  // seen even if its wake went to the wait that lost.
  while (!c.closed()) {
    auto next = co_await (detail::read_frame(read_side) || c.shutdown_signal_.notified());
    if (next.index() == 1) break;
    auto& frame = std::get<0>(next);
    if (!frame) break;
    if (!frame->is_object()) continue;
    const auto kind = text_member(*frame, "t");
    if (!kind) continue;
    if (*kind == "result") {
      co_await ReaderSteps::result(c, *frame);
    } else if (*kind == "event") {
      ReaderSteps::event(c, *frame);
    } else if (*kind == "state") {
      co_await ReaderSteps::state(c, *frame);
    }
  }
  co_await ReaderSteps::close_path(c);
}

}  // namespace pi::agentd
