/*
 * Three endless or self-ending coroutines share one ServiceBackend and keep account, peer keys and
 * machine name up to date. A pass does its work first and then waits, by timer, by a wake of a
 * shared event, or by whichever comes first. Failures are not reported from here; they only decide
 * how the next wait goes. Each coroutine owns a reference to the backend, so the backend outlives
 * any wait.
 */
#include "app/service/background.hpp"

#include <nlohmann/json.hpp>

#include "base/async/deadline.hpp"
#include "base/json/write.hpp"
#include "relay/peer/key_push.hpp"
#include "relay/state/access.hpp"
#include "relay/state/relay_state.hpp"


namespace app::service {

boost::asio::awaitable<void> account_task(std::shared_ptr<ServiceBackend> backend, BackgroundTimings timings) {
  for (;;) {
    // Sign-in is looked at afresh on each pass, so signing in or out takes effect at the next wake
    // without restarting the task.
    if (backend->account->signed_in()) (void)co_await backend->account->synced_status();
    (void)co_await backend->account_changed.wait_for(timings.account_interval);
  }
}

namespace {

base::http::ClientRequest name_request(const ServiceBackend& backend, const core::group::MachineConnection& peer) {
  std::string url = peer.url;
  while (url.ends_with('/')) url.pop_back();
  base::http::ClientRequest request;
  request.url = url + "/api/group/peers/" + backend.machine_id + "/name";
  request.headers.push_back(base::http::HeaderField{"authorization", "Bearer " + peer.token});
  request.headers.push_back(base::http::HeaderField{"content-type", "application/json"});
  return request;
}

// Whether the peer took the name; its failure text is formed and dropped, as the pass only retries.
boost::asio::awaitable<bool> send_name(ServiceBackend& backend, const core::group::MachineConnection& peer,
                                       const std::string& name) {
  // Without a token there is nothing to authorise with; this counts as a failure, so the peer is
  // tried again after name_retry.
  if (peer.token.empty()) co_return false;
  std::string body = base::json::dump(nlohmann::json{{"name", name}});
  auto answer = co_await backend.peers.post(name_request(backend, peer), std::move(body));
  if (!answer || answer->status < 200 || answer->status > 299) co_return false;
  if (!relay::peer::read_answer(std::move(answer))) co_return false;
  // Recorded only after a 2xx status and a readable answer; if recording fails, the pass counts as
  // failed too.
  co_return backend.group->name_sent(peer.id, name).has_value();
}

}  // namespace

boost::asio::awaitable<void> peer_key_task(std::shared_ptr<ServiceBackend> backend, BackgroundTimings timings) {
  for (;;) {
    const auto pending =
        co_await relay::peer::issue_keys(*backend->relay->access, *backend->group, backend->peers, backend->machine_id);
    if (pending.empty()) co_return;
    co_await base::async::sleep_for(timings.key_retry);
  }
}

boost::asio::awaitable<void> peer_name_task(std::shared_ptr<ServiceBackend> backend, BackgroundTimings timings) {
  for (;;) {
    const auto unsent = backend->group->name_unsent();
    bool failed = false;
    for (const auto& peer : unsent.peers) {
      // A failing peer does not end the pass, so one unreachable Mac cannot keep the name from
      // those after it.
      if (!co_await send_name(*backend, peer, unsent.name)) failed = true;
    }
    if (failed) {
      (void)co_await backend->names_changed.wait_for(timings.name_retry);
    } else {
      // With nothing left to retry there is no time limit: only a wake starts another pass.
      co_await backend->names_changed.wait();
    }
  }
}

std::vector<base::async::TaskHandle> start_background_tasks(boost::asio::any_io_executor executor,
                                                            std::shared_ptr<ServiceBackend> backend,
                                                            BackgroundTimings timings) {
  std::vector<base::async::TaskHandle> tasks;
  tasks.push_back(base::async::spawn(executor, peer_key_task(backend, timings)));
  tasks.push_back(base::async::spawn(executor, peer_name_task(backend, timings)));
  // The last use of the backend, so it is moved; the two spawns above must copy it and stay ahead
  // of this one.
  tasks.push_back(base::async::spawn(executor, account_task(std::move(backend), timings)));
  return tasks;
}

}  // namespace app::service
