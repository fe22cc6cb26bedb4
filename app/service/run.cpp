#include "app/service/run.hpp"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/service/admin_router.hpp"
#include "app/service/backend.hpp"
#include "app/service/background.hpp"
#include "app/service/info_file.hpp"
#include "app/service/ownership.hpp"
#include "app/service/paths.hpp"
#include "base/async/block_on.hpp"
#include "base/async/deadline.hpp"
#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "base/env/environment.hpp"
#include "base/http/server.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/process/descriptor_limit.hpp"
#include "base/try.hpp"
#include "mac/keychain/helper_keychain.hpp"
#include "mac/keychain/place.hpp"
#include "relay/account/stored.hpp"
#include "relay/code/recover.hpp"
#include "relay/code/relay_parts.hpp"
#include "relay/code/routes.hpp"
#include "relay/server/give_back_mapped_pages.hpp"
#include "relay/server/relay_server.hpp"
#include "relay/state/access.hpp"
#include "relay/state/settings.hpp"
#include "store/config.hpp"

namespace app::service {
namespace {

using SignalSet = std::unique_ptr<boost::asio::signal_set>;

// Sends the signal's choice on the control channel when it arrives, while the set lives.
void forward_signal(boost::asio::signal_set& signals, ControlSender control, bool keep_agents) {
  signals.async_wait([control = std::move(control), keep_agents](const boost::system::error_code& error, int) mutable {
    if (!error) control.send(keep_agents);
  });
}

std::expected<SignalSet, std::string> signal_set_for(boost::asio::any_io_executor executor, int number) {
  auto signals = std::make_unique<boost::asio::signal_set>(executor);
  boost::system::error_code error;
  signals->add(number, error);
  if (error) return std::unexpected(error.message());
  return signals;
}

// All IPv4 interfaces, unless a separate instance names its own address (tests keep to loopback).
std::string relay_address() {
  const char* address = std::getenv(kRelayAddressVariable);
  return address != nullptr && *address != '\0' ? std::string(address) : std::string("0.0.0.0");
}

// The secret store with what assembling the back end reads from it read ahead in one helper run, not
// one run per item one after another: each run is a process start.
std::shared_ptr<mac::keychain::HelperKeychain> start_up_keychain() {
  auto keychain = std::make_shared<mac::keychain::HelperKeychain>();
  keychain->read_ahead({std::string(store::config::kMasterKeyItem), std::string(mac::keychain::kSpawnSecretItem),
                        std::string(relay::account::kStoredItem)});
  return keychain;
}

// What a started service holds until its shutdown, in the order it was acquired.
struct Serving {
  Ownership ownership;
  std::filesystem::path socket_path;
  std::filesystem::path info_path;
  ControlReceiver control_receiver;
  std::shared_ptr<ServiceBackend> backend;
  relay::server::RelayServer relay;
  std::uint16_t relay_port;
  base::http::StopSender socket_stop;
  base::async::TaskHandle socket_server;
};

// Lock, socket, back end, relay and the socket server: from here on both listeners answer.
std::expected<Serving, std::string> start_serving(boost::asio::any_io_executor executor) {
  const auto support_paths = TRY(paths());
  auto ownership = TRY(Ownership::acquire(support_paths.support));

  const auto socket_path = support_paths.support / kSocketFileName;
  std::error_code ignored;
  std::filesystem::remove(socket_path, ignored);
  auto socket = base::http::Listener::bind_unix(socket_path);
  if (!socket) return std::unexpected(base::os_error_text(socket.error()));
  if (::chmod(socket_path.c_str(), 0600) != 0) return std::unexpected(base::last_os_error_text());

  auto [control, control_receiver] = control_channel();
  mac::keychain::log_place_once(base::env::current_environment());
  auto backend = TRY(ServiceBackend::assemble(executor, support_paths, start_up_keychain(), std::move(control)));

  const auto port = backend->relay->settings->config.port;
  auto relay_listener = base::http::Listener::bind_tcp(relay_address(), port);
  if (!relay_listener) {
    const auto text = base::os_error_text(relay_listener.error());
    backend->relay->access->set_ready(false, "port " + std::to_string(port) + " is unavailable: " + text);
    return std::unexpected(text);
  }
  const auto relay_port = relay_listener->port();
  auto relay = relay::server::RelayServer::serve(executor, backend->relay, std::move(*relay_listener));

  auto router = admin_router(backend);
  TRY(router.merge(relay::code::routes(relay::code::relay_parts(*backend->relay))));
  router.wrap(owner_only(ownership.owner()));
  auto [socket_stop, socket_stopped] = base::async::oneshot<std::monostate>();
  auto socket_server = base::async::spawn(
      executor, base::http::serve(std::move(*socket), std::make_shared<const base::http::Router>(std::move(router)),
                                  std::move(socket_stopped)));

  return Serving{
      .ownership = std::move(ownership),
      .socket_path = socket_path,
      .info_path = support_paths.support / kInfoFileName,
      .control_receiver = std::move(control_receiver),
      .backend = std::move(backend),
      .relay = std::move(relay),
      .relay_port = relay_port,
      .socket_stop = std::move(socket_stop),
      .socket_server = std::move(socket_server),
  };
}

// Most of the code that a start runs never runs again: a moment after the start, once the background
// tasks' first passes and the daemon link's first exchanges are done, its pages are given back.
boost::asio::awaitable<void> release_start_up_pages() {
  co_await base::async::sleep_for(std::chrono::seconds(1));
  const auto released = relay::server::give_back_mapped_pages();
  if (released) {
    base::log::get("service")->debug("gave back {} KB of mapped code and read-only data", *released / 1024);
  } else {
    base::log::get("service")->debug("cannot give back the start-up's pages: {}", released.error());
  }
}

// The info file, the background tasks, the ready line and, a moment later, the release of the start's pages.
std::expected<std::vector<base::async::TaskHandle>, std::string> finish_start(boost::asio::any_io_executor executor,
                                                                              const Serving& serving) {
  const auto executable = TRY(current_executable());
  TRY(write_info_file(serving.info_path, {.executable = executable,
                                          .pid = ::getpid(),
                                          .port = serving.relay_port,
                                          .socket = serving.socket_path}));
  auto tasks = start_background_tasks(executor, serving.backend);
  base::log::get("service")->info("coding service ready on {}", serving.socket_path.string());
  tasks.push_back(base::async::spawn(executor, release_start_up_pages()));
  return tasks;
}

}  // namespace

boost::asio::awaitable<std::expected<void, std::string>> run_async() {
  const auto executor = co_await boost::asio::this_coro::executor;
  // Taken before anything answers: a signal that comes while the service starts is kept until the
  // start is done and then stops it in order, where it would otherwise end the process at once and
  // leave its socket and info file behind.
  auto terminate = signal_set_for(executor, SIGTERM);
  if (!terminate) co_return std::unexpected(std::move(terminate.error()));
  if (const auto limit = base::process::raise_descriptor_limit(); !limit)
    base::log::get("service")->warn("cannot raise the limit of open files: {}", limit.error());
  auto interrupt = signal_set_for(executor, SIGINT);
  auto serving = start_serving(executor);
  if (!serving) co_return std::unexpected(std::move(serving.error()));
  // What a stopped service left open settles before the service says it is ready.
  co_await relay::code::recover(relay::code::relay_parts(*serving->backend->relay));
  auto tasks = finish_start(executor, *serving);
  if (!tasks) co_return std::unexpected(std::move(tasks.error()));

  forward_signal(**terminate, serving->backend->control, true);
  if (interrupt) {
    forward_signal(**interrupt, serving->backend->control, false);
  } else {
    serving->backend->control.send(false);
  }
  const bool keep_agents = (co_await serving->control_receiver.receive()).value_or(false);

  for (auto& task : *tasks) task.abort();
  // No connection is accepted any more; those open end as the server lets them until the release below.
  serving->socket_stop.send(std::monostate{});
  co_await relay::server::RelayServer::shutdown(std::move(serving->relay), keep_agents);
  std::error_code ignored;
  std::filesystem::remove(serving->socket_path, ignored);
  std::filesystem::remove(serving->info_path, ignored);
  // Every task unwinds here, on the running runtime, before the lock goes with `serving`.
  for (auto& task : *tasks) co_await task.join();
  serving->socket_server.abort();
  co_await serving->socket_server.join();
  co_return std::expected<void, std::string>{};
}

namespace {

// The service's coroutines wait on sockets and do short steps of JSON and SQLite work between them:
// four threads keep up with hundreds of clients (the fan-out bench runs the relay on four), and more
// only add wake-ups, stacks and malloc arenas while it sits idle most of the day.
std::size_t runtime_threads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4); }

}  // namespace

std::expected<void, std::string> run() {
  base::async::Runtime runtime(runtime_threads());
  return base::async::block_on(runtime.executor(), run_async());
}

}  // namespace app::service
