/*
 * Takes over the chats that the agent daemon already has open. It waits for the directory's
 * snapshot, connects, registers a session for each open chat and asks all of them at once whether
 * they are streaming. Then it hands each running chat a new capability, one chat after another,
 * and marks the streaming ones as working. The order matters: sessions are registered before the
 * manager is asked about them by id.
 */
#include "relay/server/adopt_agents.hpp"

#include <vector>

#include "base/async/deadline.hpp"
#include "base/async/mutex.hpp"
#include "base/async/task.hpp"
#include "base/log.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/state/capabilities.hpp"
#include "relay/state/chats.hpp"
#include "relay/state/directory.hpp"
#include "relay/state/topics.hpp"

namespace relay::server {

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using Adopted = std::vector<std::pair<std::string, std::shared_ptr<pi::manager::AgentSession>>>;

// Tries up to connect_attempts times and pauses after each failure, the last included; a null
// client tells the caller to give up.
asio::awaitable<pi::agentd::SharedClient> daemon_connection(pi::RpcManager& rpc, const AdoptTimings& timings) {
  for (int attempt = 0; attempt < timings.connect_attempts; ++attempt) {
    if (auto client = co_await rpc.client()) co_return std::move(*client);
    co_await base::async::sleep_for(timings.connect_pause);
  }
  co_return nullptr;
}

// What the connection knows to be open, else what the daemon says it has open.
asio::awaitable<std::vector<std::string>> open_chats(pi::agentd::AgentdClient& client) {
  auto ids = client.open_sessions_now();
  if (!ids.empty()) co_return ids;
  const auto info = co_await client.call("agentd.info", json::object(), 15s);
  // No answer, or one without an "open" array, counts as no open chats, so adoption ends with
  // nothing to do.
  if (!info || !info->contains("open") || !info->at("open").is_array()) co_return ids;
  for (const auto& id : info->at("open"))
    if (id.is_string()) ids.push_back(id.get<std::string>());
  co_return ids;
}

// The parameters are taken by value so that the spawned coroutine owns what it uses while it runs.
asio::awaitable<void> streaming_into(std::string id, std::shared_ptr<pi::manager::AgentSession> session,
                                     std::shared_ptr<bool> into) {
  *into = (co_await session_streaming(std::move(id), std::move(session))).second;
}

// The checks run side by side; each writes its own flag, read only once every check has ended.
asio::awaitable<std::vector<bool>> all_streaming(const Adopted& adopted) {
  const auto executor = co_await asio::this_coro::executor;
  // Each check needs a bool of its own to write to; std::vector<bool> packs its elements and has
  // no address to lend for one.
  std::vector<std::shared_ptr<bool>> flags;
  std::vector<base::async::TaskHandle> checks;
  for (const auto& [id, session] : adopted) {
    flags.push_back(std::make_shared<bool>(false));
    checks.push_back(base::async::spawn(executor, streaming_into(id, session, flags.back())));
  }
  std::vector<bool> streaming;
  for (std::size_t i = 0; i < checks.size(); ++i) {
    // Joined in the order of spawning, so that result i belongs to adopted[i] whichever check ends
    // first.
    co_await checks[i].join();
    streaming.push_back(*flags[i]);
  }
  co_return streaming;
}

asio::awaitable<void> hand_capability(const state::Sessions& sessions, state::Capabilities& capabilities,
                                      const std::string& id, bool streaming, const AdoptTimings& timings) {
  // The topic's lock is held until this function returns, through the retries and set_working().
  // The guard is declared after the mutex pointer and so is released before the pointer goes.
  const auto lock = sessions.topics->lock(state::session_topic(id));
  const auto held = co_await lock->lock();
  // Minted once, outside the loop, so each retry hands over the same capability.
  const auto capability = capabilities.mint(id);
  // The retries have no count limit: they end when the capability is accepted or the agent no
  // longer runs.
  while (sessions.rpc->is_running(id)) {
    const auto handed = co_await sessions.rpc->set_capability(id, capability);
    if (handed) break;
    base::log::get("pelorin_relay::server")->warn("adopt capability for {}: {}", id, handed.error().text());
    co_await base::async::sleep_for(timings.capability_retry);
  }
  if (streaming) sessions.chats->set_working(id, true);
}

}  // namespace

asio::awaitable<void> adopt_agents(state::Sessions sessions, std::shared_ptr<state::Capabilities> capabilities,
                                   AdoptTimings timings) {
  while (!sessions.directory->has_snapshot()) co_await base::async::sleep_for(timings.directory_poll);
  const auto client = co_await daemon_connection(*sessions.rpc, timings);
  if (!client) co_return;
  Adopted adopted;
  auto ids = co_await open_chats(*client);
  for (auto& id : ids) {
    auto session = pi::manager::AgentSession::from_agentd(id, client);
    sessions.rpc->items().put(id, session);
    // The id is moved only here, after its last other uses in the two lines above.
    adopted.emplace_back(std::move(id), std::move(session));
  }
  const auto streaming = co_await all_streaming(adopted);
  for (std::size_t i = 0; i < adopted.size(); ++i)
    co_await hand_capability(sessions, *capabilities, adopted[i].first, streaming[i], timings);
}

asio::awaitable<std::pair<std::string, bool>> session_streaming(std::string session_id,
                                                                std::shared_ptr<pi::manager::AgentSession> session) {
  const auto answer = co_await session->call("session.state", json::object(), 5s);
  // Drops this coroutine's hold on the session now; a parameter would otherwise keep it until the
  // frame is destroyed.
  session.reset();
  // A failed or late answer, a missing flag and one that is not a boolean all count as not
  // streaming.
  const auto flag = answer ? answer->value(json::json_pointer("/data/isStreaming"), json()) : json();
  co_return std::pair{std::move(session_id), flag.is_boolean() && flag.get<bool>()};
}

}  // namespace relay::server
