/*
 * Runs desktop commands in-process and hands their JSON answers back to the test. A call goes
 * through `deliver` into the application, whose dispatcher answers through a reply callback, and
 * `call` blocks on a future until that callback fires. Commands that need a back end get one from
 * `use_backend`, which opens it against a scripted admin server and puts it in the application's
 * state. Teardown runs the other way: the application lets go of the back end before the server it
 * talks to is destroyed.
 */
#include "tests/app/shell/command_calls.hpp"

#include <future>

#include "app/commands/dispatch.hpp"
#include "app/lib/configuration.hpp"
#include "tests/support/base/eventually.hpp"

namespace shell_test {

using nlohmann::json;
using test_support::desktop::json_answer;

// `admin_` is built from `socket_`, so `socket_` has to stay declared before it. The scripted
// token equals the stored relay key, "k1".
TestBackend::TestBackend(const std::filesystem::path& folder, boost::asio::any_io_executor executor, std::uint16_t relay_port)
    : socket_(folder / "code-service.sock"), executor_(std::move(executor)), admin_(socket_) {
  secrets_->put("relay-master-key", "k1");
  const std::string port = std::to_string(relay_port);
  admin_.script("GET", "bootstrap",
                {json_answer(200, R"({"token":"k1","port":)" + port + R"(,"localUrl":"http://127.0.0.1:)" + port +
                                      R"(","remoteUrls":[],"piPath":"/p","serverReady":true})")});
}

// The members, the admin server among them, are destroyed after this body, so the wait keeps the
// server up while a back end still uses it.
TestBackend::~TestBackend() { test_support::eventually([&] { return opened_.expired(); }); }

std::shared_ptr<app::desktop::Backend> TestBackend::open() {
  app::desktop::Timings timings;
  timings.poll = std::chrono::hours(1);
  timings.request_limit = std::chrono::seconds(10);
  timings.restart_wait = std::chrono::milliseconds(200);
  auto backend = app::desktop::Backend::open(app_, native_.native(),
                                             {.socket = socket_, .secrets = secrets_, .executor = executor_, .timings = timings});
  EXPECT_TRUE(backend) << backend.error();
  if (!backend) return nullptr;
  // Held weakly: a strong pointer here would keep the back end alive and the destructor's wait
  // could not succeed.
  opened_ = *backend;
  return *backend;
}

void deliver(mac::gui::Application& application, const std::string& name, json arguments,
             std::function<void(std::string)> answered) {
  application.deliver_call({.name = name, .arguments = std::move(arguments), .window = "main", .reply = mac::gui::Reply(std::move(answered))},
                           "pelorin://localhost/index.html");
}

CommandCalls::CommandCalls() : application_(std::make_unique<mac::gui::Application>(app::lib::app_info())) {
  application_->set_grant(app::lib::page_grant());
  application_->set_dialogs(dialogs_);
  application_->set_command_handler(app::commands::dispatcher(*application_, {.application = application_->reference(),
                                                                               .app = std::make_shared<test_support::desktop::RecordingApp>(),
                                                                               .executor = runtime_.executor(),
                                                                               .settings = settings_}));
}

// The application first, with the back end it holds; the back end's server after it is gone.
CommandCalls::~CommandCalls() { application_.reset(); }

json CommandCalls::call(const std::string& name, json arguments) {
  // Shared with the callback, so an answer that comes after the timeout still finds a live
  // promise. It also makes the lambda copyable, as std::function requires.
  auto answered = std::make_shared<std::promise<std::string>>();
  auto answer = answered->get_future();
  deliver(*application_, name, std::move(arguments), [answered](std::string text) { answered->set_value(std::move(text)); });
  // The timeout gives a plain JSON string, which equals no `answered` or `refused` object, so the
  // comparison fails instead of hanging.
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "no answer";
  return json::parse(answer.get());
}

app::desktop::Backend& CommandCalls::use_backend() {
  backend_ = std::make_unique<TestBackend>(dir_.path(), runtime_.executor());
  auto backend = backend_->open();
  // The application's state keeps a shared pointer of its own, which keeps the returned reference
  // valid after the local one goes.
  application_->state().manage(backend);
  return *backend;
}

}  // namespace shell_test
