#include "relay/ws/serve_client.hpp"

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <vector>

#include "base/async/deadline.hpp"
#include "base/async/semaphore.hpp"
#include "base/async/task.hpp"
#include "base/json/write.hpp"
#include "base/text/utf8.hpp"
#include "core/project.hpp"
#include "pi/now.hpp"
#include "relay/commands/connection.hpp"
#include "relay/commands/frame.hpp"
#include "relay/hub/hub.hpp"
#include "relay/protocol/server_messages.hpp"
#include "relay/state/chats.hpp"
#include "relay/state/directory.hpp"
#include "relay/state/settings.hpp"
#include "relay/state/statuses.hpp"
#include "relay/state/transcripts.hpp"
#include "relay/ws/outlet.hpp"
#include "relay/ws/send.hpp"
#include "relay/ws/writer.hpp"
#include "store/chat_state.hpp"

namespace relay::ws {

namespace {

using Clock = std::chrono::steady_clock;

// Their texts: the replayed messages come from the hub written out already.
std::vector<std::string> first_messages(const state::Sessions& sessions, const HubAttachment& attachment) {
  std::vector<nlohmann::json> messages;
  messages.push_back(server_messages::connected(attachment.resume_id, std::chrono::system_clock::now()));
  const auto [snapshot, seq] = sessions.directory->snapshot();
  messages.push_back(server_messages::sessions_snapshot(
      seq, snapshot, attachment.resume_id ? std::optional(attachment.stream_seq) : std::nullopt));
  messages.push_back(server_messages::session_status(sessions.statuses->cached()));
  if (!attachment.resumed) {
    const auto sidebar = sessions.chats->organisation->sidebar();
    messages.push_back(
        server_messages::sidebar_state(sidebar.value_or(core::project::SidebarState{.layout = nullptr, .unread = {}})));
  }
  std::vector<std::string> texts;
  texts.reserve(messages.size() + attachment.replay.size());
  for (const auto& message : messages) texts.push_back(base::json::dump(message));
  for (const auto& frame : attachment.replay) texts.push_back(frame.text());
  return texts;
}

// The permit goes back when the command has answered; the semaphore lives as long as a permit of it,
// since a command may outlive its socket.
boost::asio::awaitable<void> run_command(std::shared_ptr<state::RelayState> state,
                                         std::shared_ptr<commands::Connection> connection, ClientCommand command,
                                         [[maybe_unused]] std::shared_ptr<base::async::Semaphore> semaphore,
                                         base::async::Semaphore::Permit permit) {
  co_await commands::handle_command(std::move(state), std::move(connection), std::move(command));
  permit.release();
}

// The text of a frame that may carry a command; none for frames that carry none.
std::optional<std::string> command_text(base::http::Frame& frame) {
  if (frame.kind == base::http::FrameKind::text) return std::move(frame.data);
  if (frame.kind == base::http::FrameKind::binary && base::text::is_valid_utf8(frame.data)) {
    return std::move(frame.data);
  }
  return std::nullopt;
}

// Reads and runs commands until the socket must close. When the hub closes the client's queue (it was
// dropped, or a newer socket took it over) the writer sends a close frame, and the peer's answer to
// it ends the read.
boost::asio::awaitable<void> read_commands(base::http::WebSocket& socket, std::shared_ptr<state::RelayState> state,
                                           std::shared_ptr<commands::Connection> connection) {
  const auto executor = co_await boost::asio::this_coro::executor;
  const auto semaphore = std::make_shared<base::async::Semaphore>(kCommandsAtOnce);
  for (;;) {
    auto read = co_await base::async::with_deadline(socket.read(), Clock::now() + state->settings->idle_timeout);
    if (!read || !*read || (*read)->kind == base::http::FrameKind::close) co_return;
    auto text = command_text(**read);
    if (!text) continue;
    auto command = read_client_command(*text);
    if (!command) co_return;
    if (command->type == CommandKind::subscribe_transcript || command->type == CommandKind::unsubscribe_transcript) {
      co_await commands::handle_command(state, connection, std::move(*command));
      continue;
    }
    auto permit = semaphore->try_acquire();
    if (!permit) co_return;
    base::async::spawn(executor, run_command(state, connection, std::move(*command), semaphore, std::move(*permit)))
        .detach();
  }
}

}  // namespace

boost::asio::awaitable<void> serve_client(base::http::WebSocket socket, std::shared_ptr<state::RelayState> state,
                                          std::optional<std::string> resume, std::uint64_t last_seq) {
  auto attached = state->hub->attach(std::move(resume), last_seq, Clock::now());
  if (!attached) co_return;
  auto& attachment = *attached;
  const auto connection = std::make_shared<commands::Connection>(attachment.resume_id.value_or(""), attachment.client);
  for (auto& text : first_messages(state->sessions, attachment)) {
    if (!co_await send_guarded(socket, attachment.closed, std::move(text))) {
      state->hub->detach(attachment.client, attachment.connection, Clock::now());
      co_return;
    }
  }
  // The hub's writers send its messages from here on. The connection's own writer, beside the reader
  // on the socket's strand, sends the pings and, while the socket is busy or full, the messages: each
  // batch is then written where the writer wakes, with no hop to the strand and back.
  attachment.receiver->write_through(outlet(socket));
  auto writing =
      base::async::spawn_beside(socket.strand(), writer(socket, attachment.receiver, state->settings->ping_interval));
  co_await read_commands(socket, state, connection);

  // Detaching closes the writer's queue, so the writer ends on its own; the socket closing when this
  // task returns ends any send it has in flight. It is not cancelled: a send cancelled from here
  // could race with its own completion on the socket's strand.
  state->hub->detach(attachment.client, attachment.connection, Clock::now());
  writing.detach();
  for (const auto& [session_id, count] : connection->take_transcripts()) {
    for (std::uint64_t i = 0; i < count; ++i) (void)co_await state->sessions.transcripts->unsubscribe(session_id);
  }
}

}  // namespace relay::ws
