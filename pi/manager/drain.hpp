#pragma once
// One daemon of another build or installation that still serves chats: the manager keeps sending it
// the calls of those chats and hands each chat over to the current daemon once it is idle.
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json_fwd.hpp>

#include "base/async/mutex.hpp"
#include "pi/agentd/client.hpp"

namespace pi {

class Drain {
 public:
  // `sessions`: the chats the daemon holds at adoption; the set only shrinks afterwards.
  Drain(std::filesystem::path path, agentd::SharedClient client, const std::vector<std::string>& sessions);

  const std::filesystem::path& path() const { return path_; }
  agentd::SharedClient client() const;
  void replace_client(agentd::SharedClient client);

  bool holds(const std::string& session_id) const;
  std::vector<std::string> sessions() const;
  // The held chats that are not in `busy`.
  std::vector<std::string> idle_sessions(const std::unordered_set<std::string>& busy) const;
  void remove(const std::string& session_id);
  // Empties the set and gives what it held.
  std::vector<std::string> take_all();
  bool empty() const;

  // Held for the whole of a hand-over pass. Passes are started by events as well as by the period, and
  // two at once would both see a chat idle, close it twice and shut the daemon down twice.
  boost::asio::awaitable<base::async::AsyncMutex::Guard> begin_pass();

 private:
  const std::filesystem::path path_;
  mutable std::mutex client_mutex_;  // "drain client"
  agentd::SharedClient client_;
  mutable std::mutex sessions_mutex_;  // "drain"
  std::unordered_set<std::string> sessions_;
  base::async::AsyncMutex pass_lock_;
};

// The chats an "agentd.info" answer reports busy: the text "sessionId" of every object in "sessions"
// whose "busy" is true. An answer without that list marks none busy.
std::unordered_set<std::string> busy_sessions(const nlohmann::json& info);

}  // namespace pi
