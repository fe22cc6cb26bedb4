/*
 * Fetches one image of a chat's transcript with a single agent daemon call, after checking that
 * both the chat and the image are named.
 */
#include "relay/commands/daemon_calls.hpp"

#include <chrono>

#include "pi/manager/rpc_manager.hpp"

namespace relay::commands {

namespace {

constexpr std::chrono::seconds kTranscriptImageDeadline{15};

}  // namespace

boost::asio::awaitable<Outcome> transcript_image(pi::RpcManager& rpc, ClientCommand command) {
  if (command.session_id.empty() || command.image_ref.empty()) {
    co_return std::unexpected(ApiError::bad_request("a chat and an image are required"));
  }
  nlohmann::json params{{"sessionId", command.session_id}, {"imageRef", command.image_ref}};
  // This uses the manager's own call, not a client obtained for the session, with a deadline of 15
  // seconds.
  auto reply = co_await rpc.call("transcript.image", std::move(params), kTranscriptImageDeadline);
  if (!reply) co_return std::unexpected(ApiError::from(reply.error()));
  co_return std::move(*reply);
}

}  // namespace relay::commands
