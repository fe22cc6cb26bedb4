#include "relay/legacy_hosts/scan.hpp"

#include <boost/asio/this_coro.hpp>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/async/task.hpp"
#include "relay/legacy_hosts/log.hpp"
#include "relay/legacy_hosts/pi_group.hpp"
#include "relay/legacy_hosts/probe.hpp"
#include "relay/legacy_hosts/sockets.hpp"
#include "relay/state/transcripts.hpp"

namespace asio = boost::asio;

namespace relay::legacy_hosts {
namespace {

asio::awaitable<void> join_all(const std::vector<base::async::TaskHandle>& tasks) {
  for (const auto& task : tasks) co_await task.join();
}

using Results = std::vector<std::optional<ProbeResult>>;

// The results are shared, so that a probe cut short by the scanner's end still has its place.
asio::awaitable<void> probe_into(std::filesystem::path socket, Timings timings, std::shared_ptr<Results> results,
                                 std::size_t index) {
  auto result = co_await probe(std::move(socket), timings);
  (*results)[index].emplace(std::move(result));
}

}  // namespace

asio::awaitable<void> run(LegacyHosts& hosts, Resubscribe resubscribe) {
  const auto executor = co_await asio::this_coro::executor;
  const auto sockets = legacy_hosts::sockets(hosts.dir());

  // All probes at once; their results stay in the order of the sockets.
  auto results = std::make_shared<Results>(sockets.size());
  std::vector<base::async::TaskHandle> probes;
  for (std::size_t i = 0; i < sockets.size(); ++i)
    probes.push_back(base::async::spawn(executor, probe_into(sockets[i], hosts.timings(), results, i)));
  co_await join_all(probes);

  std::vector<std::pair<std::filesystem::path, Live>> carried;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    auto& result = (*results)[i];
    const auto& socket = sockets[i];
    if (!result) continue;  // the probe failed by an exception: the socket is left as it is
    if (std::holds_alternative<Stale>(*result)) {
      logger()->info("removing stale agent socket {}", socket.string());
      ::unlink(socket.c_str());
    } else if (auto* failed = std::get_if<Failed>(&*result)) {
      logger()->warn("leaving agent socket {}: {}", socket.string(), failed->reason);
    } else {
      auto& live = std::get<Live>(*result);
      logger()->info("carrying a 0.7.x agent for {} (pi {})", live.agent->session_id(), live.agent->pid());
      check_pi(*live.agent);
      hosts.add(live.agent);
      carried.emplace_back(socket, std::move(live));
    }
  }
  hosts.mark_scanned();

  std::vector<base::async::TaskHandle> watchers;
  for (auto& [socket, live] : carried)
    watchers.push_back(base::async::spawn(executor, carry(hosts, socket, std::move(live.agent), std::move(live.reader), resubscribe)));
  co_await join_all(watchers);
  ::rmdir(hosts.dir().c_str());  // only when it is empty; a failure is no matter
}

asio::awaitable<void> run(std::shared_ptr<LegacyHosts> hosts, std::shared_ptr<state::Transcripts> transcripts) {
  // Named rather than a temporary inside co_await: g++ 12 destroys such temporaries twice.
  Resubscribe resubscribe = [transcripts = std::move(transcripts)](std::string session_id) {
    return transcripts->resubscribe(std::move(session_id));
  };
  co_await run(*hosts, std::move(resubscribe));
}

}  // namespace relay::legacy_hosts
