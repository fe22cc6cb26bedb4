#pragma once
// A separate instance of the coding service for a test: its own support base, HOME, data home (the
// Keychain helper's files, no session bus) and a relay port on loopback. The service is the built
// product executable, started as a child; requests go over its owner-only socket.
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/runtime.hpp"
#include "base/env/environment.hpp"
#include "base/http/client.hpp"
#include "base/process/child.hpp"
#include "base/process/run.hpp"
#include "store/secret_store.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace test_app {

// The product executable of this build.
std::filesystem::path product_executable();

class ServiceHome {
 public:
  ServiceHome();
  // Nothing started for this home outlives it. Agent daemons outlive a service by design (a stop may
  // keep them), so they are ended; any other process of the home (a service, a helper, a client) still
  // running once a stop in progress had its time fails the test, and is ended too.
  ~ServiceHome();

  base::env::Environment environment() const;
  // The instance's variables set in this process too, for code that finds the service from them, until
  // the value goes.
  std::vector<std::unique_ptr<test_support::ScopedVariable>> adopt_environment() const;
  std::filesystem::path support() const { return dir_ / "base" / "pelorin sh"; }
  std::filesystem::path socket() const { return support() / "code-service.sock"; }
  std::filesystem::path info_file() const { return support() / "code-service.json"; }
  std::filesystem::path data_home() const { return dir_ / "data"; }
  std::filesystem::path service_log() const { return dir_ / "service.log"; }
  std::uint16_t relay_port() const { return relay_port_; }

  // Starts "--service" with its output in service_log().
  base::process::Child start_service();
  // The same with this soft and hard limit of open files (through prlimit).
  base::process::Child start_service_with_descriptors(rlim_t soft, rlim_t hard);
  // The same as another user (through setpriv), with the test's folders opened to everyone.
  base::process::Child start_service_as(uid_t user);
  // Runs the executable with the role to its end.
  base::process::RunOutput run_role(const std::string& role, const base::env::Environment& environment);
  base::process::RunOutput run_role(const std::string& role) { return run_role(role, environment()); }
  // Runs the executable with these arguments to its end, its standard input from `input`.
  base::process::RunOutput run_product(std::vector<std::string> arguments,
                                       base::process::Redirect input = base::process::Redirect::null());
  // The same in `environment` in place of environment(), its standard input empty.
  base::process::RunOutput run_product(std::vector<std::string> arguments, const base::env::Environment& environment);

  // One request on the socket; `key` set: sent as "Bearer <key>".
  base::http::ClientResponse request(const std::string& method, const std::string& path,
                                     std::vector<base::http::HeaderField> headers = {},
                                     std::optional<std::string> body = std::nullopt);
  bool healthy();
  // Until the service has finished its start (true) or 30 s pass: health answers from early on, and
  // the info file, the background tasks and the stop signals follow, up to the ready line in the log.
  bool wait_until_ready();
  // Until the socket file is gone (true) or 30 s pass.
  bool wait_until_gone();

  // An item of the Keychain helper's files; empty when missing.
  std::string secret(const std::string& name) const;
  // The relay master key the service made.
  std::string master_key() const { return secret("relay-master-key"); }
  void set_master_key(const std::string& key) const;
  // A secret store over the Keychain helper's files, read in this process: the helper itself serves
  // the product only.
  store::SharedSecretStore secrets() const;

  base::async::Runtime& runtime() { return runtime_; }

 private:
  base::process::RunOutput run_command(std::vector<std::string> arguments, const base::env::Environment& environment,
                                       base::process::Redirect input);
  base::process::Child spawn_service(std::filesystem::path program, std::vector<std::string> arguments);

  test_support::TempDir dir_;
  std::uint16_t relay_port_ = 0;
  base::async::Runtime runtime_{2};
};

}  // namespace test_app
