#pragma once
// The chats still carried on hosts of the previous major version, by session id. The one scan of the
// sockets folder fills it and marks it scanned; each host's watcher takes its host out again when it
// hands the chat back. A registry that is never scanned stays empty, and every lookup then answers
// that no chat is carried.
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/async/watch.hpp"
#include "base/sync/locked.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/legacy_hosts/agent.hpp"
#include "relay/legacy_hosts/timings.hpp"

namespace relay::legacy_hosts {

class LegacyHosts {
 public:
  // Does no file or socket work. `dir` is the support folder's "agents"; the carried chats' events
  // reach the relay through `sink`.
  LegacyHosts(std::filesystem::path dir, pi::EventSink sink, Timings timings = {});

  const std::filesystem::path& dir() const { return dir_; }
  const pi::EventSink& sink() const { return sink_; }
  const Timings& timings() const { return timings_; }

  // The chat's host, after waiting for the scan to finish (at most the scan wait). Of two hosts that
  // name one chat, the one registered later.
  boost::asio::awaitable<std::shared_ptr<Agent>> agent_for(std::string session_id);
  // Never waits for the scan.
  bool running(const std::string& session_id) const;
  // Takes this very host out; another host of the same chat stays. True when no host of the chat is
  // left, that is when the chat is no longer carried.
  bool forget(const std::shared_ptr<Agent>& agent);

  // The scanner's: registers a live host, then marks the scan done.
  void add(std::shared_ptr<Agent> agent);
  void mark_scanned();

  // For the shutdown: kills every carried Pi (its process group) and waits, at most the close wait,
  // for each host to be handed back.
  boost::asio::awaitable<void> close();

 private:
  const std::filesystem::path dir_;
  const pi::EventSink sink_;
  const Timings timings_;
  base::async::Watch<bool> scanned_{false};
  // Each chat's hosts in the order they were registered; never an empty list.
  mutable base::sync::Locked<std::unordered_map<std::string, std::vector<std::shared_ptr<Agent>>>> agents_{
      "legacy agents"};
};

}  // namespace relay::legacy_hosts
