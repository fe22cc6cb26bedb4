#pragma once
// Who gets which message, when several DevTools clients share the browser's one debugging pipe. Each
// client speaks as if it had the browser to itself: it gets a browser session of its own
// (Target.attachToBrowserTarget), which the browser treats as a connection of its own, so the domains,
// discovery and auto-attach a client switches on stay its own, and so do the events they bring. What
// the router does on top:
// - a client's message ids are rewritten on the way out and back, so that ids never clash on the pipe
//   and every answer goes to the client that asked;
// - a client's browser-level command is sent on its browser session, and what comes back on that
//   session reaches the client without the session id, as browser-level messages;
// - a session a client makes (an attach answer, or Target.attachedToTarget on one of its sessions) is
//   that client's: the session's events go to it alone; events of a session nobody made are dropped;
// - a client that goes has its browser session detached, and with it every session made through it.
// Frames pass unchanged otherwise. The router only decides; the keeper moves the bytes.
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace relay::browser::keeper {

using ClientId = std::uint64_t;

// What one step asks of the keeper, in this order: texts for the browser, texts for clients, and
// clients to let go (their browser session could not be made, or the browser dropped it).
struct Routed {
  struct Delivery {
    ClientId client;
    std::string text;
  };
  std::vector<std::string> to_browser;
  std::vector<Delivery> to_clients;
  std::vector<ClientId> dropped;
};

class Router {
 public:
  // A client came: its browser session is asked for, and its messages wait until the session exists.
  Routed connect(ClientId client);
  Routed from_client(ClientId client, std::string_view text);
  Routed from_browser(std::string_view text);
  // A client went: its browser session is detached, and its waiting answers are forgotten.
  Routed disconnect(ClientId client);

  std::size_t clients() const { return clients_.size(); }

 private:
  struct Client {
    std::string session;                // its browser session; empty until the browser gave it
    std::deque<std::string> waiting;    // what it sent before that
  };
  // An answer the router waits for: a client's, under the id the client gave, or one of its own.
  struct Pending {
    enum class Kind { client_command, browser_session, own } kind;
    ClientId client = 0;
    nlohmann::json id;  // the client's own id
  };

  void send_own(Routed& out, std::string method, nlohmann::json params, Pending pending);
  void command(Routed& out, ClientId client, std::string_view text);
  void answer(Routed& out, nlohmann::json message, std::uint64_t id);
  void event(Routed& out, nlohmann::json message, std::string_view text);
  void session_made(Routed& out, ClientId client, const nlohmann::json& answer);
  void follow_sessions(const nlohmann::json& event, ClientId client);
  void forget(ClientId client);

  std::map<ClientId, Client> clients_;
  std::map<std::uint64_t, Pending> pending_;   // by the id sent on the pipe
  std::map<std::string, ClientId> sessions_;   // every session a client made, browser sessions too
  std::map<std::string, ClientId> browser_sessions_;
  std::uint64_t next_id_ = 1;
};

}  // namespace relay::browser::keeper
