#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/code_cli/run.hpp"
#include "app/service/paths.hpp"
#include "app/service/run.hpp"
#include "app/service/supervision.hpp"
#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "base/log.hpp"
#include "mac/keychain/helper.hpp"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "coding service: %s\n", message.c_str());
  return 1;
}

int stop_service() {
  const auto paths = app::service::paths();
  if (!paths) return fail(paths.error());
  base::async::Runtime runtime;
  const auto answer = base::async::block_on(runtime.executor(), app::service::stop_service(*paths));
  if (!answer) return fail(answer.error());
  std::printf("%s\n", answer->dump().c_str());
  return 0;
}

int code_client(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 2, argv + argc);
  base::async::Runtime runtime;
  const auto outcome = base::async::block_on(runtime.executor(), app::code_cli::run(std::move(arguments)));
  if (!outcome) {
    std::fprintf(stderr, "pelorin-code: %s\n", outcome.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// One executable, five roles, chosen by the first argument.
int main(int argc, char** argv) {
  const std::string_view role = argc > 1 ? std::string_view(argv[1]) : std::string_view();
  // Before anything else, logging included: the helper's standard output carries its answer alone.
  if (role == "--keychain") {
    mac::keychain::run_helper();
    return 0;
  }
  base::log::configure(base::log::settings_from_environment());
  if (role == "--service") {
    const auto outcome = app::service::run();
    return outcome ? 0 : fail(outcome.error());
  }
  if (role == "--service-stop") return stop_service();
  if (role == "--code-cli" || role == "--code-client") return code_client(argc, argv);
  std::puts("pelorin sh\n"
            "roles: (none) desktop application, --service coding service, --code-cli or --code-client\n"
            "command-line client, --service-stop stops the service job, --keychain the secret helper");
  return 0;
}
