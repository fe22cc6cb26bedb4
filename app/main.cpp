#include <cstdio>
#include <string_view>

#include "mac/keychain/helper.hpp"

// One executable, five roles, chosen by the first argument.
int main(int argc, char** argv) {
  const std::string_view role = argc > 1 ? std::string_view(argv[1]) : std::string_view();
  // Before anything else, logging included: the helper's standard output carries its answer alone.
  if (role == "--keychain") {
    mac::keychain::run_helper();
    return 0;
  }
  if (role == "--service" || role == "--code-cli" || role == "--code-client" || role == "--service-stop") {
    std::fprintf(stderr, "pelorin: the role %s is not built yet\n", argv[1]);
    return 1;
  }
  std::puts("pelorin sh\n"
            "roles: (none) desktop application, --service coding service, --code-cli or --code-client\n"
            "command-line client, --service-stop stops the service job, --keychain the secret helper");
  return 0;
}
