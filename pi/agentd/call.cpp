#include <boost/asio/this_coro.hpp>

#include <sys/socket.h>

#include "base/async/deadline.hpp"
#include "base/async/task.hpp"
#include "pi/agentd/detail/internals.hpp"
#include "pi/agentd/detail/pending_calls.hpp"
#include "pi/agentd/errors.hpp"
#include "pi/agentd/frame.hpp"
#include "pi/agentd/process_control.hpp"

namespace asio = boost::asio;

namespace pi::agentd {

using Clock = std::chrono::steady_clock;

namespace {
error::Error connection_closed() { return error::Error::general("agentd connection closed"); }
}  // namespace

AgentdClient::AgentdClient(AgentdConfig config, std::filesystem::path socket_path, AgentdHello hello,
                           std::unique_ptr<WriteHalf> write_half, AgentdEventSink event_sink, StateSink state_sink)
    : config_(std::move(config)),
      socket_path_(std::move(socket_path)),
      hello_(std::move(hello)),
      event_sink_(std::move(event_sink)),
      state_sink_(std::move(state_sink)),
      write_half_(std::move(write_half)),
      pending_(std::make_shared<detail::PendingCalls>()),
      open_sessions_(hello_.open.begin(), hello_.open.end()) {}

// A client that was never closed still ends its deadline wait, which would otherwise keep the table.
AgentdClient::~AgentdClient() { pending_->end(); }

SharedClient detail::ClientInternals::make(AgentdConfig config, std::filesystem::path socket_path, AgentdHello hello,
                                   std::unique_ptr<AgentdClient::WriteHalf> write_half, AgentdEventSink event_sink,
                                   StateSink state_sink) {
  return SharedClient(new AgentdClient(std::move(config), std::move(socket_path), std::move(hello),
                                       std::move(write_half), std::move(event_sink), std::move(state_sink)));
}

void detail::ClientInternals::start(const SharedClient& client, UnixSocket read_side,
                                    const asio::any_io_executor& executor) {
  // Each on a strand of its own. The reader races a socket read against the shutdown signal, and the
  // cancellation of the loser must never run while the winner resumes on another thread.
  base::async::spawn(executor, reader_task(std::move(read_side), client)).detach();
  base::async::spawn(executor, PendingCalls::expire(client->pending_)).detach();
}

asio::awaitable<std::expected<void, error::Error>> detail::ClientInternals::write_frame(AgentdClient& client,
                                                                               const nlohmann::json& value,
                                                                               Clock::time_point deadline) {
  const auto timed_out = [] { return std::unexpected(error::Error::general("agentd write timed out")); };
  // Encoding and the size check come before the lock: a refused frame never waits for other writers.
  auto frame = encode_frame(value);
  if (!frame) co_return std::unexpected(error::Error::refused(std::string(FrameTooLarge::message)));
  auto guard = client.writer_lock_.try_lock();
  if (!guard) {
    auto locked = co_await base::async::with_deadline(client.writer_lock_.lock(), deadline);
    if (!locked) co_return timed_out();
    guard.emplace(std::move(*locked));
  }
  auto& socket = client.write_half_->socket;
  const std::string_view header(reinterpret_cast<const char*>(frame->header.data()), frame->header.size());
  // Mostly the socket takes the whole frame at once, and nothing needs to wait.
  const auto sent = detail::write_now(socket, header, frame->body);
  if (!sent) co_return std::unexpected(error::Error::from_os(sent.error()));
  if (*sent == header.size() + frame->body.size()) co_return std::expected<void, error::Error>{};
  auto rest = co_await base::async::with_deadline(detail::write_all(socket, header, frame->body, *sent), deadline);
  if (!rest) co_return timed_out();
  if (!*rest) co_return std::unexpected(error::Error::from_os(rest->error()));
  co_return std::expected<void, error::Error>{};
}

asio::awaitable<CallResult> AgentdClient::call(std::string method, nlohmann::json params, Duration deadline_after) {
  if (closed_.load()) co_return std::unexpected(connection_closed());
  const std::uint64_t id = ++next_call_id_;
  if (!params.is_object()) params = nlohmann::json{{"value", std::move(params)}};
  const CallSubject subject = call_subject(method, params);
  nlohmann::json frame{{"t", "call"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
  auto [reply, answer] = base::async::oneshot<CallResult>();
  const auto deadline = Clock::now() + deadline_after;
  // Refused when a close emptied the table before this entry could go in.
  if (!pending_->add(id, PendingCall{std::move(method), subject.session_id, subject.topic, deadline, std::move(reply)}))
    co_return std::unexpected(connection_closed());

  auto written = co_await detail::ClientInternals::write_frame(*this, frame, deadline);
  if (!written) {
    pending_->take(id);
    co_await close();
    co_return std::unexpected(written.error());
  }

  // The answer, the deadline's failure, or nothing when the connection ended first.
  auto arrived = co_await answer.receive();
  if (!arrived) co_return std::unexpected(connection_closed());
  co_return std::move(*arrived);
}

asio::awaitable<CallResult> AgentdClient::subscribe(std::string topic, Duration deadline) {
  nlohmann::json params = nlohmann::json::object();
  params["topic"] = std::move(topic);
  co_return co_await call("subscribe", std::move(params), deadline);
}

asio::awaitable<void> AgentdClient::close() {
  closed_.exchange(true);
  // Ends the reader's wait: both descriptors are one socket, whose reading side this shuts, so the
  // reader finds the end of the stream.
  ::shutdown(write_half_->socket.native_handle(), SHUT_RD);
  pending_->end();  // every waiting call sees its channel closed
  if (auto guard = writer_lock_.try_lock()) {
    boost::system::error_code ignored;
    write_half_->socket.shutdown(UnixSocket::shutdown_send, ignored);
  }
  co_return;
}

asio::awaitable<std::expected<void, error::Error>> AgentdClient::shutdown(Duration grace) {
  auto asked = co_await call("agentd.shutdown", nlohmann::json::object(), grace);
  co_await close();
  const std::int32_t pid = hello_.pid;
  if (!asked) {
    auto ended = co_await terminate(pid, config_.timings);
    co_return ended;
  }
  auto exited =
      co_await wait_for_exit(pid, std::chrono::duration_cast<std::chrono::milliseconds>(grace), config_.timings);
  if (exited) co_return exited;
  auto ended = co_await terminate(pid, config_.timings);
  co_return ended;
}

std::vector<std::string> AgentdClient::open_sessions_now() const {
  std::lock_guard lock(open_sessions_lock_);
  return {open_sessions_.begin(), open_sessions_.end()};
}

void AgentdClient::forget_open_session(const std::string& session_id) {
  std::lock_guard lock(open_sessions_lock_);
  open_sessions_.erase(session_id);
}

}  // namespace pi::agentd
