/*
 * Runs the built product as child processes inside a temporary folder and talks to the service
 * over its Unix socket. The constructor picks the relay port and writes the configuration before
 * anything can start; environment() then points the children at the folder, unless the caller
 * passes an environment of its own. A test usually starts the service, calls wait_until_ready(),
 * sends requests, and reads or sets secrets straight in the helper's files. The destructor finds
 * what still runs by the support base in its environment.
 */
#include "tests/support/app/service_home.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "app/service/supervision.hpp"
#include "base/async/block_on.hpp"
#include "base/http/listener.hpp"
#include "mac/keychain/place.hpp"
#include "tests/support/base/environment.hpp"
#include "base/process/command_line.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/patience.hpp"
#include "tests/support/base/processes.hpp"

namespace test_app {
namespace {

using namespace std::chrono_literals;

// A port free on loopback a moment ago; the service binds it again at once.
std::uint16_t free_loopback_port() {
  // Port 0 lets the kernel choose a free port. The listener goes out of scope on return, which
  // frees the port for the service; a failed bind gives 0.
  auto listener = base::http::Listener::bind_tcp("127.0.0.1", 0);
  return listener ? listener->port() : 0;
}

std::unique_ptr<mac::keychain::Items> helper_items(const std::filesystem::path& data_home) {
  // The folder lies under the given data home, so each ServiceHome has items of its own.
  return mac::keychain::open_items(
      {.kind = mac::keychain::Place::Kind::files, .folder = data_home / "pelorin sh" / "keychain"});
}

// Reads and writes the helper's files directly.
class HelperFiles : public store::SecretStore {
 public:
  explicit HelperFiles(std::filesystem::path data_home) : data_home_(std::move(data_home)) {}
  std::string describe() const override { return "the test service's Keychain helper files"; }
  std::expected<std::optional<std::string>, store::StoreError> get(std::string_view name) override {
    auto read = helper_items(data_home_)->read(name);
    if (!read) return std::unexpected(failure(read.error()));
    // The result has two layers: a failed read is an error, while a missing item is a success
    // holding an empty optional. secret() unwraps the same two layers.
    return std::move(*read);
  }
  std::expected<void, store::StoreError> set(std::string_view name, std::string_view value) override {
    auto written = helper_items(data_home_)->write(name, value);
    if (!written) return std::unexpected(failure(written.error()));
    return {};
  }
  std::expected<void, store::StoreError> remove(std::string_view name) override {
    auto removed = helper_items(data_home_)->remove(name);
    if (!removed) return std::unexpected(failure(removed.error()));
    return {};
  }

 private:
  static store::StoreError failure(int status) {
    return store::StoreError::Keychain{"helper files failed with status " + std::to_string(status)};
  }
  std::filesystem::path data_home_;
};

}  // namespace

std::filesystem::path product_executable() {
  const char* build = std::getenv("PELORIN_BUILD_DIR");
  // Without PELORIN_BUILD_DIR the path is ./bin/pelorin, which depends on the working directory.
  return std::filesystem::path(build != nullptr ? build : ".") / "bin" / "pelorin";
}

ServiceHome::~ServiceHome() {
  // environment() gives the children this home's own folder as their support base, so the value
  // tells them from the processes of another ServiceHome running at the same time.
  const auto of_home = [base = (dir_ / "base").string()](pid_t pid) {
    return test_support::started_with_variable(pid, "PELORIN_SH_SUPPORT_BASE", base);
  };
  for (auto pid : test_support::processes_where(of_home)) {
    const bool daemon = test_support::arguments_hold(pid, "--support", support().string());
    // Read before the process is ended, because its command line is gone afterwards. One that
    // cannot be read becomes an empty list, and the failure then names the pid alone.
    const auto arguments = base::process::command_line(pid).value_or(std::vector<std::string>{});
    // A daemon gets no time to leave by itself and is never reported; any other process gets 10 s,
    // the time for a stop already in progress.
    if (test_support::end_process(pid, of_home, daemon ? 0ms : 10s) && !daemon) {
      std::string named;
      for (const auto& argument : arguments) named += " " + argument;
      ADD_FAILURE() << "process " << pid << " of the test's service home still ran at its end:" << named;
    }
  }
}

ServiceHome::ServiceHome() {
  relay_port_ = free_loopback_port();
  // environment() passes the relay's address but not its port, so the port goes in this file. With
  // port 40123 it holds {"port":40123}; write_text() makes the support folder on the way.
  test_support::write_text(support() / "config.json", "{\"port\":" + std::to_string(relay_port_) + "}");
  std::filesystem::create_directories(dir_ / "home");
  // The agent daemon's launcher looks for a private Node in the data home first: the test's data home
  // shares the one that scripts/setup put in the user's.
  const char* data = std::getenv("XDG_DATA_HOME");
  // Both variables come from this process, so a ServiceHome made while another one's
  // adopt_environment() values are alive looks for the shared Node in that other home.
  const char* user_home = std::getenv("HOME");
  // A relative XDG_DATA_HOME counts as unset, and HOME decides: /home/user gives
  // /home/user/.local/share/pi-node. With neither variable the path stays empty and no link is
  // made.
  const auto shared = data != nullptr && *data == '/' ? std::filesystem::path(data) / "pi-node"
                      : user_home != nullptr      ? std::filesystem::path(user_home) / ".local/share/pi-node"
                                                  : std::filesystem::path();
  if (!shared.empty() && std::filesystem::exists(shared)) {
    std::filesystem::create_directories(data_home());
    std::filesystem::create_directory_symlink(shared, data_home() / "pi-node");
  }
}

base::env::Environment ServiceHome::environment() const {
  // The last list is removed from the inherited variables, so the session bus and session folders
  // of whoever runs the tests do not reach the children. Everything else is inherited.
  return test_support::with_variables(
      base::env::current_environment(),
      {{"HOME", (dir_ / "home").string()},
       {"XDG_DATA_HOME", data_home().string()},
       {"PELORIN_SH_SUPPORT_BASE", (dir_ / "base").string()},
       {"PELORIN_SH_RELAY_ADDRESS", "127.0.0.1"}},
      {"DBUS_SESSION_BUS_ADDRESS", "PELORIN_SH_SESSION_ROOT", "PI_CODING_AGENT_SESSION_DIR"});
}

std::vector<std::unique_ptr<test_support::ScopedVariable>> ServiceHome::adopt_environment() const {
  std::vector<std::unique_ptr<test_support::ScopedVariable>> adopted;
  for (const auto& [name, value] : environment()) {
    // environment() starts from this process's own variables, so only those that it may have
    // changed need setting here.
    if (name == "HOME" || name == "XDG_DATA_HOME" || name.starts_with("PELORIN_SH_")) {
      adopted.push_back(std::make_unique<test_support::ScopedVariable>(name.c_str(), value));
    }
  }
  // environment() leaves this name out, so the loop above never meets it and it needs its own
  // entry.
  adopted.push_back(std::make_unique<test_support::ScopedVariable>("DBUS_SESSION_BUS_ADDRESS", std::nullopt));
  return adopted;
}

base::process::Child ServiceHome::spawn_service(std::filesystem::path program, std::vector<std::string> arguments) {
  base::process::Command command;
  command.program = std::move(program);
  command.arguments = std::move(arguments);
  command.environment = environment();
  // Both streams append to one file, so neither overwrites the other, and a second start adds to
  // the log of the first.
  command.stdout_stream = base::process::Redirect::append_file(service_log());
  command.stderr_stream = base::process::Redirect::append_file(service_log());
  auto child = base::process::spawn(command);
  if (!child) throw std::runtime_error("cannot start the service: " + child.error().message());
  return std::move(*child);
}

base::process::Child ServiceHome::start_service() { return spawn_service(product_executable(), {"--service"}); }

base::process::Child ServiceHome::start_service_with_descriptors(rlim_t soft, rlim_t hard) {
  // prlimit sets the limits and then becomes the product through exec, so the returned child is
  // the service itself. Limits of 64 and 128 give "--nofile=64:128".
  return spawn_service("/usr/bin/prlimit", {"--nofile=" + std::to_string(soft) + ":" + std::to_string(hard), "--",
                                            product_executable().string(), "--service"});
}

base::process::Child ServiceHome::start_service_as(uid_t user) {
  // The iterator below yields what is inside the folder but not the folder itself, which keeps its
  // owner; the open permissions let the other user in.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
    if (::chown(entry.path().c_str(), user, user) != 0) throw std::runtime_error("cannot hand the folder over");
  }
  const auto id = std::to_string(user);
  // setpriv requires a choice about supplementary groups when the group changes, and clearing them
  // leaves none of the caller's. The user id serves as the group id too, as in the chown above:
  // 1000 gives "--reuid=1000 --regid=1000".
  return spawn_service("/usr/bin/setpriv", {"--reuid=" + id, "--regid=" + id, "--clear-groups",
                                            product_executable().string(), "--service"});
}

base::process::RunOutput ServiceHome::run_role(const std::string& role, const base::env::Environment& environment) {
  return run_command({role}, environment, base::process::Redirect::null());
}

base::process::RunOutput ServiceHome::run_product(std::vector<std::string> arguments, base::process::Redirect input) {
  return run_command(std::move(arguments), environment(), std::move(input));
}

base::process::RunOutput ServiceHome::run_product(std::vector<std::string> arguments,
                                                  const base::env::Environment& environment) {
  return run_command(std::move(arguments), environment, base::process::Redirect::null());
}

base::process::RunOutput ServiceHome::run_command(std::vector<std::string> arguments,
                                                  const base::env::Environment& environment,
                                                  base::process::Redirect input) {
  base::process::Command command;
  command.program = product_executable();
  command.arguments = std::move(arguments);
  command.environment = environment;
  command.stdin_stream = std::move(input);
  auto output = base::process::run(command, {.timeout = test_support::patient(60s)});
  // Throws instead of passing the error on, so callers always get the output of a run that took
  // place.
  if (!output) throw std::runtime_error("cannot run the product");
  return std::move(*output);
}

base::http::ClientResponse ServiceHome::request(const std::string& method, const std::string& path,
                                                std::vector<base::http::HeaderField> headers,
                                                std::optional<std::string> body) {
  base::http::ClientOptions options;
  options.timeout = test_support::patient(10s);
  // A proxy configured on the machine must not come between the test and its socket. The
  // connection goes to that socket, so "localhost" below only completes the URL; `path` has to
  // begin with a slash.
  options.system_proxy = false;
  options.unix_socket = socket();
  const base::http::Client client(std::move(options));
  base::http::ClientRequest request{.url = "http://localhost" + path, .headers = std::move(headers)};
  auto answer = base::async::block_on(runtime_.executor(), client.send(method, std::move(request), std::move(body)));
  if (!answer) throw std::runtime_error(answer.error().message);
  return std::move(*answer);
}

bool ServiceHome::healthy() { return base::async::block_on(runtime_.executor(), app::service::healthy(socket())); }

bool ServiceHome::wait_until_ready() {
  return test_support::eventually([&] {
    // The log keeps the lines of earlier starts, so an old ready line can match; healthy() asks
    // the service that runs now. read_text() throws when there is no log, so call this after a
    // start.
    const bool started = test_support::read_text(service_log()).find("coding service ready on ") != std::string::npos;
    return started && healthy();
  });
}

bool ServiceHome::wait_until_gone() {
  // Looks only at the file, so the answer is also true, at once, when no service has made the
  // socket yet.
  return test_support::eventually([&] { return !std::filesystem::exists(socket()); });
}

std::string ServiceHome::secret(const std::string& name) const {
  auto key = helper_items(data_home())->read(name);
  // A failed read and a missing item both give an empty string; use secrets() where a test must
  // tell them apart.
  return key && *key ? **key : std::string();
}

void ServiceHome::set_master_key(const std::string& key) const {
  (void)helper_items(data_home())->write("relay-master-key", key);
}

// The store keeps its own copy of the path, not a reference to this object, and opens the files
// anew for each operation.
store::SharedSecretStore ServiceHome::secrets() const { return std::make_shared<HelperFiles>(data_home()); }

}  // namespace test_app
