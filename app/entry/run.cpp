/*
 * Maps the first argument to a role and the role's outcome to an exit status. The service and
 * client roles return an expected value, which becomes 0, or 1 with the error on standard error
 * after a prefix naming the role. The stop and client roles resolve the service paths first, then
 * block this thread on a coroutine in a runtime of their own.
 */
#include "app/entry/run.hpp"

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/code_cli/run.hpp"
#include "app/entry/desktop_module.hpp"
#include "app/entry/log_settings.hpp"
#include "app/service/paths.hpp"
#include "app/service/run.hpp"
#include "app/service/supervision.hpp"
#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "mac/keychain/helper.hpp"
#include "relay/browser/keeper/run.hpp"

namespace app::entry {
namespace {

int fail(const char* prefix, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", prefix, message.c_str());
  return 1;
}

int run_service() {
  const auto outcome = service::run();
  return outcome ? 0 : fail("coding service", outcome.error());
}

int stop_service() {
  const auto paths = service::paths();
  if (!paths) return fail("coding service", paths.error());
  base::async::Runtime runtime;
  // The paths are declared before the runtime and outlive the blocked call that uses them.
  const auto answer = base::async::block_on(runtime.executor(), service::stop_service(*paths));
  if (!answer) return fail("coding service", answer.error());
  std::printf("%s\n", answer->dump().c_str());
  return 0;
}

int code_client(std::vector<std::string> arguments) {
  auto paths = service::paths();
  if (!paths) return fail("pelorin-code", paths.error());
  base::async::Runtime runtime(1);
  const auto outcome =
      base::async::block_on(runtime.executor(), code_cli::run(std::move(*paths), std::move(arguments)));
  return outcome ? 0 : fail("pelorin-code", outcome.error());
}

}  // namespace

int run(int argc, char** argv) {
  // With argc 0 the range is empty instead of starting past the end, and the role is then an empty
  // view.
  std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  const std::string_view role = arguments.empty() ? std::string_view() : std::string_view(arguments.front());
  if (role == "--keychain") {
    mac::keychain::run_helper();
    return 0;
  }
  // The keeper gets the arguments after the role word; the code client below gets the whole list,
  // role word included.
  if (role == relay::browser::keeper::kRole) return relay::browser::keeper::run(std::span(arguments).subspan(1));
  base::log::configure(log_settings_from_environment());
  if (role == "--service") return run_service();
  if (role == "--code-cli" || role == "--code-client") return code_client(std::move(arguments));
  if (role == "--service-stop") return stop_service();
  run_desktop_module(argc, argv);
}

}  // namespace app::entry
