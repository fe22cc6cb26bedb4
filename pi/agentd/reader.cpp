/*
 * Reads the daemon's frames in one loop and routes each by kind: results to the calls waiting for
 * them, events to the event sink, state frames through a sequence check to the state sink. Results
 * and events also keep the set of open sessions, which the closing path uses to report each of
 * them as down. That path runs once the loop has ended, and ends the calls still waiting.
 */
#include <boost/asio/this_coro.hpp>

#include "base/async/task.hpp"
#include "pi/agentd/detail/internals.hpp"
#include "pi/agentd/detail/pending_calls.hpp"
#include "pi/agentd/errors.hpp"

namespace asio = boost::asio;

namespace pi::agentd {

namespace detail {

// Holds the client by shared pointer because it runs detached from the reader. The answer is
// ignored: the snapshot frame itself repairs the sequence.
asio::awaitable<void> resubscribe(SharedClient client, std::string topic) {
  (void)co_await client->subscribe(std::move(topic), client->config().timings.resubscribe);
}

}  // namespace detail

struct ReaderSteps {
  static void result(AgentdClient& c, nlohmann::json frame) {
    auto read = read_result_frame(std::move(frame));
    if (!read) return;
    const std::uint64_t id = read->id;
    AgentdResult outcome = outcome_of(std::move(*read));
    // An answer with no waiting call is dropped here, before it can change the open sessions.
    auto call = c.pending_->take(id);
    if (!call) return;
    if (!outcome) {
      call->reply.send(std::unexpected(map_agentd_error(outcome.error())));
      return;
    }
    std::optional<std::string> session = call->session_id;
    // The parameters of a create cannot name the new session, so its id is taken from the answer.
    if (call->method == "session.create") session = read_session_ref(*outcome).session_id;
    // The set is updated before the reply is sent, so a caller that resumes finds it current.
    if (session) {
      std::lock_guard open(c.open_sessions_lock_);
      if (call->method == "session.open" || call->method == "session.create" || call->method == "session.reload")
        c.open_sessions_.insert(*session);
      else if (call->method == "session.close")
        c.open_sessions_.erase(*session);
    }
    call->reply.send(std::move(*outcome));
  }

  static void event(AgentdClient& c, const nlohmann::json& frame) {
    auto read = read_event_frame(frame);
    if (!read) return;
    const auto& session = read->session;
    const auto& event = read->event;
    if (session) {
      if (const auto type = read_event(event).type) {
        std::lock_guard open(c.open_sessions_lock_);
        if (*type == "session_opened") c.open_sessions_.insert(*session);
        else if (*type == "session_closed") c.open_sessions_.erase(*session);
      }
    }
    if (c.event_sink_) c.event_sink_(session, event);
  }

  // With 7 as the last number, 8 is forwarded; a 10 after that is a gap, so it is dropped and one
  // resubscribe starts. Further operations are dropped until a snapshot, at whatever number, sets
  // the sequence anew.
  static asio::awaitable<void> state(AgentdClient& c, const nlohmann::json& frame) {
    auto read = read_state_frame(frame);
    if (!read) co_return;
    const StateFrame& state = *read;
    bool forward = false;
    bool resubscribe = false;
    {
      // Both locks are held so that number and resync mark change together, and released before
      // the sink runs.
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
    // Not awaited: the snapshot that answers this subscribe arrives through this same loop, which
    // would otherwise be waiting for itself.
    if (resubscribe)
      base::async::spawn(co_await asio::this_coro::executor, detail::resubscribe(c.shared_from_this(), state.topic))
          .detach();
    if (!forward) co_return;
    if (c.state_sink_) c.state_sink_(state);
    if (!state.snapshot) co_return;
    // The oldest subscribe of this topic takes the snapshot as its answer.
    if (auto call = c.pending_->take_oldest_subscribe(state.topic))
      call->reply.send(nlohmann::json{{"topic", state.topic}, {"seq", state.seq}});
  }

  static void close_path(AgentdClient& c) {
    c.closed_.exchange(true);
    // Copied so that the sink runs without the lock held.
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
    c.pending_->end();
  }
};

asio::awaitable<void> detail::ClientInternals::reader_task(UnixSocket read_side, SharedClient client) {
  AgentdClient& c = *client;
  detail::FrameStream frames(std::move(read_side));
  // A close shuts the socket's reading side, which ends the wait below; the flag is looked at before
  // each frame as well, so frames that had arrived by then are left alone.
  while (!c.closed()) {
    auto frame = co_await frames.next();
    if (!frame) break;
    const auto kind = frame_kind(*frame);
    if (!kind) continue;
    if (*kind == "result") {
      ReaderSteps::result(c, std::move(*frame));
    } else if (*kind == "event") {
      ReaderSteps::event(c, *frame);
    } else if (*kind == "state") {
      co_await ReaderSteps::state(c, *frame);
    }
  }
  ReaderSteps::close_path(c);
}

}  // namespace pi::agentd
