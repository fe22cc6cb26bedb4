/*
 * Each command builds a path and perhaps a body, and forward() sends them, reads the reply as the
 * record named by its template argument and picks the matching written() to turn it into the
 * page's text. Failures pass through unchanged. Removing a machine is the one command that does
 * more: it also starts a delayed reload of the windows, which runs apart from the answer.
 */
#include "app/commands/service_commands.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <initializer_list>
#include <optional>
#include <string_view>

#include "app/desktop/backend.hpp"
#include "base/async/task.hpp"
#include "base/json/write.hpp"
#include "base/url_percent.hpp"
#include "core/account_registration.hpp"
#include "core/bootstrap_info.hpp"
#include "core/group/read.hpp"
#include "core/group/write.hpp"
#include "relay/account/status.hpp"

namespace app::commands {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

// One overload for each reply type that forward() is used with; a new type needs its own. They
// stand before the template because the lookup by argument type searches the record's namespace
// and not this one.
std::string written(const core::BootstrapInfo& info) { return core::to_text(info); }
std::string written(const core::group::MachineGroup& group) { return base::json::dump(core::group::to_json(group)); }
std::string written(const core::group::GroupCreation& creation) { return base::json::dump(core::group::to_json(creation)); }
std::string written(const relay::account::AccountStatus& status) { return relay::account::status_json(status); }
std::string written(const core::AccountRegistration& registration) { return core::to_text(registration); }
// The key is bare text, so it is quoted to make the answer valid JSON.
std::string written(const std::string& key) { return base::json::quote(key); }

// The arguments with these keys as one object of texts; the dispatcher has checked their kind.
json body_of(const Arguments& arguments, std::initializer_list<std::string_view> keys) {
  json body = json::object();
  for (const auto key : keys) body[std::string(key)] = *arguments.read<std::string>(key);
  return body;
}

// The route must end in a slash. With "group/remove/" the id "a/b" gives "group/remove/a%2Fb", so
// an id cannot add a segment of its own.
std::string machine_path(std::string_view route, const Arguments& arguments) {
  return std::string(route) + base::url::encode_path_segment(*arguments.read<std::string>("machineId"));
}

// The one request of a command, its answer written for the page.
template <class Reply>
asio::awaitable<Answer> forward(Task& call, const char* method, std::string path, std::optional<json> body) {
  // `call` is a reference into the calling command's frame, which stays alive because the command
  // awaits this coroutine.
  auto reply = co_await call.backend->call<Reply>(method, std::move(path), std::move(body));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return written(*reply);
}

}  // namespace

asio::awaitable<Answer> bootstrap(Task call) {
  // No body is sent with a GET; std::nullopt also leaves out the Content-Type header.
  co_return co_await forward<core::BootstrapInfo>(call, "GET", "bootstrap", std::nullopt);
}

asio::awaitable<Answer> machine_group(Task call) {
  co_return co_await forward<core::group::MachineGroup>(call, "GET", "group", std::nullopt);
}

asio::awaitable<Answer> create_machine_group(Task call) {
  // The empty object is still a body: the request carries "{}" and is marked as JSON, unlike one
  // with std::nullopt.
  co_return co_await forward<core::group::GroupCreation>(call, "POST", "group/create", json::object());
}

asio::awaitable<Answer> join_machine_group(Task call) {
  auto body = body_of(call.arguments, {"code"});
  co_return co_await forward<core::group::MachineGroup>(call, "POST", "group/join", std::move(body));
}

asio::awaitable<Answer> remove_machine(Task call) {
  auto path = machine_path("group/remove/", call.arguments);
  auto answer = co_await forward<core::group::MachineGroup>(call, "POST", std::move(path), json::object());
  if (answer) {
    // Detached, so the answer does not wait for the delay. The coroutine takes the application
    // handle and the delay by value, because it outlives this call. After a failed removal nothing
    // is reloaded.
    base::async::spawn(call.desktop.executor, reload_windows(call.desktop.application, call.desktop.timings.reload_delay))
        .detach();
  }
  co_return answer;
}

asio::awaitable<Answer> rename_machine(Task call) {
  auto path = machine_path("group/rename/", call.arguments);
  // The id travels in the path and only the new name in the body.
  auto body = body_of(call.arguments, {"name"});
  co_return co_await forward<core::group::MachineGroup>(call, "POST", std::move(path), std::move(body));
}

asio::awaitable<Answer> rotate_machine_key(Task call) {
  co_return co_await forward<std::string>(call, "POST", "group/rotate", json::object());
}

asio::awaitable<Answer> account_status(Task call) {
  co_return co_await forward<relay::account::AccountStatus>(call, "GET", "account", std::nullopt);
}

asio::awaitable<Answer> account_sign_in(Task call) {
  auto body = body_of(call.arguments, {"email", "password"});
  co_return co_await forward<relay::account::AccountStatus>(call, "POST", "account/sign-in", std::move(body));
}

asio::awaitable<Answer> account_register(Task call) {
  auto body = body_of(call.arguments, {"email", "password"});
  co_return co_await forward<core::AccountRegistration>(call, "POST", "account/register", std::move(body));
}

asio::awaitable<Answer> account_sign_out(Task call) {
  co_return co_await forward<relay::account::AccountStatus>(call, "POST", "account/sign-out", json::object());
}

asio::awaitable<Answer> account_sync(Task call) {
  co_return co_await forward<relay::account::AccountStatus>(call, "POST", "account/sync", json::object());
}

asio::awaitable<Answer> account_restore(Task call) {
  co_return co_await forward<relay::account::AccountStatus>(call, "POST", "account/restore", json::object());
}

asio::awaitable<void> reload_windows(mac::gui::ApplicationRef application, std::chrono::milliseconds delay) {
  // The wait's result comes back as a value through as_tuple, so a timer error does not throw and
  // the reload is still requested.
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  // The windows are listed on the main thread after the delay, so one opened in the meantime is
  // reloaded too.
  application.on_main_thread([](mac::gui::Application& gui) {
    for (const auto& window : gui.windows()) {
      // Panels are told apart by the prefix of their label alone.
      if (!window->label().starts_with(shell::kHudLabelPrefix)) (void)window->reload();
    }
  });
}

}  // namespace app::commands
