#pragma once
// Daemons of other builds: adopted as drains at the manager's first use, their idle chats handed over to
// the current daemon by closing them there, and shut down once they hold no chat.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pi/agentd/client.hpp"
#include "pi/manager/drain.hpp"
#include "pi/manager/timings.hpp"

namespace pi::manager {

// What the drains need of the manager that holds them.
struct DrainHooks {
  // The relay's sink; empty when the manager has none.
  std::function<void(const std::string& session_id, const nlohmann::json& event)> send;
  // The chat left a drain: the manager's cached session of it goes.
  std::function<void(const std::string& session_id)> forget_session;
  // The manager's session filter, which the drain filter sits in front of; empty when it has none.
  agentd::AgentdEventSink session_filter;
};

class Drains : public std::enable_shared_from_this<Drains> {
 public:
  // Does no I/O. Without launch settings there is nothing to adopt.
  static std::shared_ptr<Drains> create(boost::asio::any_io_executor executor,
                                        std::optional<agentd::AgentdConfig> config, agentd::StateSink state_sink,
                                        Timings timings, DrainHooks hooks);

  // Connects to the daemons of other builds beside this build's socket; each that answers becomes a
  // drain, gets its first hand-over pass at once and one every drain period afterwards.
  boost::asio::awaitable<void> adopt();
  // The connection of the drain that holds the chat, renewed when it has closed; null when no drain
  // holds it or nothing answers there any more (that drain is then dropped).
  boost::asio::awaitable<agentd::SharedClient> client_for(const std::string& session_id);

  bool holds(const std::string& session_id) const;
  bool empty() const;
  // The chats every drain holds, in no order.
  std::vector<std::string> sessions() const;
  // The stop's: every drain leaves the list, which stays empty; their connections in list order.
  std::vector<agentd::SharedClient> take_clients();

 private:
  Drains(boost::asio::any_io_executor executor, std::optional<agentd::AgentdConfig> config,
         agentd::StateSink state_sink, Timings timings, DrainHooks hooks);

  std::shared_ptr<Drain> holder_of(const std::string& session_id) const;
  bool has(const std::shared_ptr<Drain>& drain) const;
  boost::asio::awaitable<agentd::SharedClient> client_of(std::shared_ptr<Drain> drain);
  // One hand-over pass: closes the drain's idle chats there, and shuts an emptied drain's daemon down.
  boost::asio::awaitable<void> pass(std::shared_ptr<Drain> drain);
  void start_pass(std::shared_ptr<Drain> drain);
  // Forgets the drain and tells the relay that the chats it still held have ended.
  void drop(const std::shared_ptr<Drain>& drain);
  void send(const std::string& session_id, const nlohmann::json& event) const;
  agentd::AgentdEventSink event_sink();

  static boost::asio::awaitable<void> loop(std::weak_ptr<Drains> self, std::shared_ptr<Drain> drain,
                                           milliseconds period);
  static boost::asio::awaitable<void> run_pass(std::shared_ptr<Drains> self, std::shared_ptr<Drain> drain);

  const boost::asio::any_io_executor executor_;
  const std::optional<agentd::AgentdConfig> config_;
  const agentd::StateSink state_sink_;
  const Timings timings_;
  const DrainHooks hooks_;

  mutable std::mutex drains_mutex_;  // "drains"
  std::vector<std::shared_ptr<Drain>> drains_;
  std::mutex handing_over_mutex_;  // "handing over"
  std::unordered_set<std::string> handing_over_;
};

}  // namespace pi::manager
