#pragma once
// The chats still carried on hosts of the previous major version, by session id. The one scan of the
// sockets folder fills it and marks it scanned; each host's watcher takes its chat out again when it
// hands the chat back. A registry that is never scanned stays empty, and every lookup then answers
// that no chat is carried.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/async/watch.hpp"
#include "base/sync/poisonable_mutex.hpp"
#include "pi/manager.hpp"
#include "relay/legacy_hosts/agent.hpp"

namespace relay::legacy_hosts {

struct Timings {
  std::chrono::milliseconds scan_wait{10'000};   // a lookup waits this long for the scan
  std::chrono::milliseconds close_wait{10'000};  // the shutdown waits this long for each chat's hand-back
};

class LegacyHosts {
 public:
  // Does no file or socket work. `dir` is the support folder's "agents"; the carried chats' events
  // reach the relay through `sink`.
  LegacyHosts(std::filesystem::path dir, pi::EventSink sink, Timings timings = {});

  const std::filesystem::path& dir() const { return dir_; }
  const pi::EventSink& sink() const { return sink_; }

  // The chat's host, after waiting for the scan to finish (at most the scan wait).
  boost::asio::awaitable<std::shared_ptr<Agent>> agent_for(std::string session_id);
  // Never waits for the scan.
  bool running(const std::string& session_id) const;
  void forget(const std::string& session_id);

  // The scanner's: registers a live host (replacing one of the same chat), then marks the scan done.
  void add(std::shared_ptr<Agent> agent);
  void mark_scanned();

  // For the shutdown: kills every carried chat's Pi (its process group) and waits, at most the close
  // wait, for each chat to be handed back.
  boost::asio::awaitable<void> close();

 private:
  const std::filesystem::path dir_;
  const pi::EventSink sink_;
  const Timings timings_;
  base::async::Watch<bool> scanned_{false};
  mutable base::sync::PoisonableMutex agents_lock_{"legacy agents"};
  std::unordered_map<std::string, std::shared_ptr<Agent>> agents_;  // under agents_lock_
};

}  // namespace relay::legacy_hosts
