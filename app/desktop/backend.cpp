/*
 * Connects the desktop to the coding service over its Unix socket and ties the native parts to the
 * application. Opening makes a first request, then installs the panel and hot key handlers, and
 * starts the bridge task last. Later calls all pass through call_body, which adds the access key,
 * kept in memory after its first read. Stopping undoes the set-up: the bridge ends first, then the
 * hot key, then the panels. The key, the hot key and the bridge handle each have their own lock.
 */
#include "app/desktop/backend.hpp"

#include <chrono>
#include <utility>

#include "app/desktop/bridge.hpp"
#include "app/desktop/route_path.hpp"
#include "app/desktop/window_events.hpp"
#include "app/service/paths.hpp"
#include "app/service/run.hpp"
#include "base/async/blocking.hpp"
#include "base/async/block_on.hpp"
#include "base/async/deadline.hpp"
#include "base/json/write.hpp"
#include "base/log.hpp"
#include "base/net/unix_socket.hpp"
#include "core/bootstrap_info.hpp"

namespace asio = boost::asio;

namespace app::desktop {

namespace {

constexpr const char* kUrlPrefix = "http://localhost/v1/desktop/";

std::shared_ptr<spdlog::logger> logger() { return base::log::get("desktop"); }

// The service's own "error" text when its answer carries one.
std::string refusal_text(const std::string& body) {
  // The body may be anything, even no JSON at all; whatever has no "error" text falls through to
  // the fixed sentence.
  const auto value = core::read::from_text<nlohmann::json>(body);
  if (value && value->is_object()) {
    const auto error = value->find("error");
    if (error != value->end() && error->is_string()) return error->get<std::string>();
  }
  return "coding service refused the request";
}

}  // namespace

Backend::Backend(base::http::Client client, Native native, Connection connection)
    : client_(std::move(client)), native_(std::move(native)), connection_(std::move(connection)) {}

Backend::~Backend() = default;

std::expected<std::shared_ptr<Backend>, std::string> Backend::install_native(shell::SharedAppHandle app,
                                                                             Native native,
                                                                             Installation installation) {
  auto paths = service::paths();
  if (!paths) return std::unexpected(std::move(paths.error()));
  // Blocks until the service is running, since open() sends a request at once and fails if it gets
  // no answer.
  auto running = base::async::block_on(installation.executor,
                                       service::ensure_running(*paths, std::move(installation.supervision)));
  if (!running) return std::unexpected(std::move(running.error()));
  return open(std::move(app), std::move(native),
              {.socket = paths->support / service::kSocketFileName,
               .secrets = std::move(installation.secrets),
               .executor = std::move(installation.executor),
               .timings = installation.timings});
}

std::expected<std::shared_ptr<Backend>, std::string> Backend::open(shell::SharedAppHandle app, Native native,
                                                                   Connection connection) {
  base::http::ClientOptions options;
  options.timeout = connection.timings.request_limit;
  // The socket is the only way out; a proxy from the environment has no business here.
  options.system_proxy = false;
  options.unix_socket = connection.socket;

  // Copied here because `connection` is moved away in the next statement.
  const auto executor = connection.executor;
  std::shared_ptr<Backend> made(
      new Backend(base::http::Client(std::move(options)), std::move(native), std::move(connection)));
  // The first request also tests the connection: if the service or its key is unavailable, open()
  // fails before a handler is installed or a task started.
  auto info = base::async::block_on(executor, made->call<core::BootstrapInfo>("GET", "bootstrap"));
  if (!info) return std::unexpected(std::move(info.error()));
  made->relay_port_ = info->port;

  // The handler holds the application and not the Backend, so the panel manager does not keep its
  // own owner alive.
  made->native_.hud->set_change_handler(
      [app](const std::string& key, bool open) { backend::on_hud_changed(*app, key, open); });

  auto hotkey = made->native_.hot_keys->register_window_hot_key(
      [app](std::uint32_t window_number) { backend::on_window_hotkey(*app, window_number); });
  // A missing shortcut or corner style is only logged; the application works without them.
  if (hotkey) {
    std::lock_guard hold(made->hotkey_lock_);
    made->hotkey_.reset();
    made->hotkey_ = std::move(*hotkey);
  } else {
    logger()->warn("window shortcut unavailable: {}", hotkey.error().message());
  }

  if (auto corner = made->native_.corner->apply_main_window_corner(kMainWindowCornerRadius); !corner) {
    logger()->warn("main window corner styling unavailable: {}", corner.error().message());
  }

  // Started once the relay port and the handlers are in place. The handlers above hold copies of
  // `app`, so it can be moved here.
  auto bridge = base::async::spawn(executor, backend::desktop_bridge(made, std::move(app),
                                                                     made->connection_.timings.poll));
  std::lock_guard hold(made->bridge_lock_);
  made->bridge_ = std::move(bridge);
  return made;
}

std::expected<base::http::ClientRequest, std::string> Backend::request(std::string_view path) {
  // Some paths carry an id from the page: one that would lead to another route never gets the key.
  if (!valid_route_path(path)) return std::unexpected(std::string("coding service route is invalid"));
  std::string key;
  {
    // Held during the read of the secret store, so calls that arrive together cause one read and
    // the others wait for its result.
    std::lock_guard hold(credential_lock_);
    if (!credential_) {
      auto read = connection_.secrets->get(kMasterKeyItem);
      if (!read) return std::unexpected(read.error().message());
      // The store answered but has no such item, unlike the failed read above. Nothing is kept in
      // either case, so the next request reads again.
      if (!*read) return std::unexpected(std::string("coding service access key is unavailable"));
      credential_ = std::move(**read);
    }
    // Copied under the lock, because forget_credential() may clear the stored key from another
    // thread.
    key = *credential_;
  }
  base::http::ClientRequest prepared;
  prepared.url = kUrlPrefix + std::string(path);
  prepared.headers.push_back({.name = "Authorization", .value = "Bearer " + key});
  return prepared;
}

void Backend::forget_credential() {
  std::lock_guard hold(credential_lock_);
  credential_.reset();
}

// Sends the request at most twice. With a 401 on attempt 1 the stored key is dropped and attempt 2
// reads it afresh; a second 401 is answered with the refusal text like any other status outside
// 200 to 299. A failure to prepare or send ends the call without a retry.
asio::awaitable<std::expected<std::string, std::string>> Backend::call_body(std::string method, std::string path,
                                                                           std::optional<nlohmann::json> body) {
  // Written once before the loop, so both attempts send the same text.
  std::optional<std::string> text;
  if (body) text = base::json::dump(*body);
  for (int attempt = 1;; ++attempt) {
    // The secret store read may run a helper process: off the runtime's threads.
    auto prepared = co_await base::async::run_blocking([this, &path] { return request(path); });
    if (!prepared) co_return std::unexpected(std::move(prepared.error().message));
    if (!*prepared) co_return std::unexpected(std::move(prepared->error()));
    // The request is prepared anew for each attempt, so this header has to be added each time.
    if (text) (*prepared)->headers.push_back({.name = "Content-Type", .value = "application/json"});

    auto answer = co_await client_.send(method, std::move(**prepared), text);
    if (!answer) co_return std::unexpected("coding service unavailable: " + answer.error().message);
    // The service may have changed its key since it was read, so the first 401 is taken as a stale
    // key and not as the final answer.
    if (answer->status == 401 && attempt == 1) {
      forget_credential();
      continue;
    }
    if (answer->status >= 200 && answer->status <= 299) co_return std::move(answer->body);
    co_return std::unexpected(refusal_text(answer->body));
  }
}

void Backend::stop() {
  std::optional<base::async::TaskHandle> bridge;
  {
    std::lock_guard hold(bridge_lock_);
    // The handle is taken out under the lock and aborted after its release. A second stop() finds
    // nothing here to abort.
    bridge = std::exchange(bridge_, std::nullopt);
  }
  if (bridge) bridge->abort();
  bridge.reset();
  {
    std::lock_guard hold(hotkey_lock_);
    hotkey_.reset();
  }
  // Emptied first, so closing the panels sends no events.
  native_.hud->set_change_handler(std::nullopt);
  (void)native_.hud->close_all();
}

// Asks the service to restart, waits until the old one has left its socket, then stops the desktop
// side. If the request fails there is nothing to wait for, but stop() still runs.
void Backend::stop_keeping_agents() {
  auto restarted = base::async::block_on(
      connection_.executor, call<nlohmann::json>("POST", "service/restart", nlohmann::json::object()));
  if (!restarted) {
    logger()->warn("service restart request failed: {}", restarted.error());
  } else {
    base::async::block_on(connection_.executor, wait_for_service_gone());
  }
  stop();
}

// Ends when the socket no longer answers or the time is up, and the caller is not told which. The
// deadline is looked at only between probes, so the wait can run over it by one connection attempt
// and one pause.
asio::awaitable<void> Backend::wait_for_service_gone() {
  const auto deadline = std::chrono::steady_clock::now() + connection_.timings.restart_wait;
  while (std::chrono::steady_clock::now() < deadline) {
    // A service too busy to answer in time is still there: only a missing or refusing socket means gone.
    auto connected = co_await base::net::connect_unix(connection_.socket);
    // Both parts are needed: a connection can also fail for reasons that do not show the service
    // has gone, and those lead to another probe.
    if (!connected && base::net::nothing_answers(connected.error())) co_return;
    co_await base::async::sleep_for(connection_.timings.probe);
  }
}

}  // namespace app::desktop
