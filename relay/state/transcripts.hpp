#pragma once
// Chat transcripts answered from the agent daemon with the relay's own status knowledge laid over
// them, and the per-chat count of client subscriptions that need a transcript topic. Every
// transcript-topic change holds the chat's "transcript:<id>" topic lock, so one chat's subscriptions,
// unsubscriptions and resubscriptions never interleave.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/session/transcript.hpp"
#include "relay/error.hpp"
#include "relay/state/locked.hpp"

namespace pi {
class RpcManager;
}

namespace relay::state {

class Chats;
class Directory;
class Statuses;
class Topics;

class Transcripts {
 public:
  Transcripts(std::shared_ptr<pi::RpcManager> rpc, std::shared_ptr<Topics> topics, std::shared_ptr<Statuses> statuses,
              std::shared_ptr<Chats> chats, std::shared_ptr<Directory> directory,
              std::chrono::milliseconds unsubscribe_deadline);
  Transcripts(const Transcripts&) = delete;
  Transcripts& operator=(const Transcripts&) = delete;

  boost::asio::awaitable<std::expected<core::session::SessionTranscript, ApiError>> transcript(std::string session_id);
  // One subscription fewer; the last one gives the daemon's topic up, and the held transcript with it.
  boost::asio::awaitable<std::expected<void, ApiError>> unsubscribe(std::string session_id);
  // Subscribes to the daemon's topic again while a client still needs it; a failure is not reported.
  boost::asio::awaitable<void> resubscribe(std::string session_id);

  // Per chat, the client subscriptions that need its transcript topic.
  Locked<std::unordered_map<std::string, std::uint64_t>> refs{"transcript refs"};

 private:
  const std::shared_ptr<pi::RpcManager> rpc_;
  const std::shared_ptr<Topics> topics_;
  const std::shared_ptr<Statuses> statuses_;
  const std::shared_ptr<Chats> chats_;
  const std::shared_ptr<Directory> directory_;
  const std::chrono::milliseconds unsubscribe_deadline_;
};

}  // namespace relay::state
