#include "relay/legacy_hosts/carry.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <variant>

#include "base/async/deadline.hpp"
#include "base/async/task.hpp"
#include "base/json/members.hpp"
#include "pi/commands.hpp"
#include "relay/legacy_hosts/host_output.hpp"
#include "relay/legacy_hosts/log.hpp"
#include "relay/legacy_hosts/pi_group.hpp"

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace relay::legacy_hosts {
namespace {

enum class Outcome { idle, busy };

// A failed request, a host that stopped answering included, counts as busy: the carry limit ends it.
asio::awaitable<Outcome> idle_watch(Agent& agent, Timings timings) {
  const auto deadline = Clock::now() + timings.carry_limit;
  for (;;) {
    auto state = co_await agent.request(pi::commands::get_state());
    if (state && reports_idle(*state)) co_return Outcome::idle;
    if (Clock::now() >= deadline) co_return Outcome::busy;
    const auto next = std::min(Clock::now() + timings.poll, deadline);
    co_await base::async::with_deadline(agent.ended.notified(), next);
  }
}

}  // namespace

json hand_back_notice() {
  return {{"message", "The previous version's agent has finished. This chat now runs on this version."},
          {"type", "relay_process_exit"}};
}

bool reports_idle(const json& reply) {
  const auto* data = base::json::member(reply, "data");
  if (data == nullptr || !data->is_object()) return false;
  // Only a plain false says the host is not streaming: a missing or mistyped member says nothing.
  return !base::json::flag_or(*data, "isStreaming", true) && !base::json::flag_or(*data, "isCompacting", false);
}

asio::awaitable<void> carry(LegacyHosts& hosts, std::filesystem::path socket, std::shared_ptr<Agent> agent,
                            HostReader reader, Resubscribe resubscribe) {
  const std::string session_id = agent->session_id();
  const Timings timings = hosts.timings();
  auto output = base::async::spawn(co_await asio::this_coro::executor,
                                   read_host_output(std::move(reader), agent, hosts.sink()));

  using namespace asio::experimental::awaitable_operators;
  auto first = co_await (idle_watch(*agent, timings) || output.join());
  if (first.index() == 0) {
    if (std::get<0>(first) == Outcome::idle) {
      logger()->info("closing the idle 0.7.x agent for {}", session_id);
    } else {
      logger()->warn("closing the 0.7.x agent for {}: still busy after {} minutes", session_id, kCarryLimit.count());
    }
    kill_pi_group(*agent);
    // The host's lines are still the chat's events until it reports the exit.
    const bool reported = co_await base::async::with_deadline(output.join(), Clock::now() + timings.exit_report);
    if (!reported) {
      logger()->warn("the 0.7.x host for {} did not report its Pi's exit", session_id);
      output.abort();
    }
  }

  ::unlink(socket.c_str());
  const bool chat_left = hosts.forget(agent);
  agent->closed.set(true);
  // Another host of the same chat still runs its Pi: the chat moves only when the last one is done.
  if (!chat_left) co_return;
  if (hosts.sink()) hosts.sink()(session_id, hand_back_notice());
  if (resubscribe) co_await resubscribe(session_id);
}

}  // namespace relay::legacy_hosts
