#pragma once
// The relay's projection of the agent daemon's "directory" and "transcript:<id>" state frames: the held
// copies, the public directory that clients see with its publication serial, and the refresh that asks
// the daemon for a fresh directory.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/async/watch.hpp"
#include "base/sync/locked.hpp"
#include "base/sync/poisonable_mutex.hpp"
#include "core/delta.hpp"
#include "core/session.hpp"
#include "relay/error.hpp"

namespace pi {
class RpcManager;
}
namespace pi::agentd {
struct StateFrame;
}
namespace relay {
class Hub;
}

namespace relay::state {

class Chats;
class Topics;

class Directory {
 public:
  Directory(std::shared_ptr<Hub> hub, std::shared_ptr<pi::RpcManager> rpc, std::shared_ptr<Chats> chats,
            std::shared_ptr<Topics> topics, std::chrono::milliseconds refresh_wait);
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // A message comes back only for an accepted transcript frame, for the caller to broadcast to that
  // chat; directory changes are broadcast from inside.
  std::optional<std::pair<std::string, nlohmann::json>> apply(const pi::agentd::StateFrame& frame);

  // The directory as the daemon sent it.
  nlohmann::json value();
  // As clients see it: without paths, with each chat's project and organisation.
  nlohmann::json public_value();
  // The published directory and its serial; before the first publication, the public value and 0.
  std::pair<nlohmann::json, std::uint64_t> snapshot();
  bool published();
  // Publishes the public value again when a snapshot is held, for a change of the organisation.
  void republish();
  bool has_snapshot();
  // The chat as the directory lists it.
  std::optional<core::session::SessionMeta> session(const std::string& session_id);
  // The held copy of a chat's transcript and the number of its last frame.
  std::optional<std::pair<std::uint64_t, nlohmann::json>> transcript_document(const std::string& topic);
  // Drops the held copy of a transcript whose topic was given up: no more frames keep it current, and
  // it would stay as long as the chat grew. A new subscription begins again with a snapshot.
  void forget_transcript(const std::string& topic);

  // Subscribes to the directory and waits a while for its snapshot; no snapshot in time is no failure.
  boost::asio::awaitable<std::expected<void, ApiError>> refresh();
  boost::asio::awaitable<void> resubscribe();

 private:
  // With projection_serial_ held, as the publications below.
  std::expected<void, core::delta::DeltaError> apply_to_whole(const core::delta::Operations& operations);
  std::optional<std::expected<void, core::delta::DeltaError>> apply_to_sessions(
      const std::set<std::size_t>& changed, const core::delta::Operations& operations);
  void publish();  // with projection_serial_ held
  bool publish_sessions(const std::set<std::size_t>& changed);  // likewise
  // Sets a listed session's project and organisation, as clients see them.
  void decorate(nlohmann::json& session);

  const std::shared_ptr<Hub> hub_;
  const std::shared_ptr<pi::RpcManager> rpc_;
  const std::shared_ptr<Chats> chats_;
  const std::shared_ptr<Topics> topics_;
  const std::chrono::milliseconds refresh_wait_;

  base::sync::PoisonableMutex projection_serial_{"projection serial"};
  base::sync::Locked<nlohmann::json> directory_{"directory", nlohmann::json{{"sessions", nlohmann::json::array()}}};
  base::sync::Locked<std::optional<std::uint64_t>> directory_seq_{"directory seq"};
  base::async::Watch<std::uint64_t> snapshots_{0};
  base::sync::Locked<std::pair<std::uint64_t, std::optional<nlohmann::json>>> published_{"published directory"};
  base::sync::Locked<std::map<std::string, std::pair<std::uint64_t, nlohmann::json>>> transcript_documents_{"transcript documents"};
};

}  // namespace relay::state
