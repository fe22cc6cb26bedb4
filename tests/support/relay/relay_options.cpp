/*
 * Fills in the fields a test relay needs and leaves the others at their defaults; the folder paths
 * are only joined here, not created.
 */
#include "tests/support/relay/relay_options.hpp"

#include <memory>

#include "relay/server/assemble.hpp"
#include "tests/support/relay/browser_keeper.hpp"
#include "tests/support/store/memory_secret_store.hpp"
#include "tests/support/store/quiet_probe.hpp"

namespace test_support::relay {

::relay::server::RelayOptions relay_options(const std::filesystem::path& root) {
  ::relay::server::RelayOptions options;
  options.config.port = 43121;
  options.config.token = kTestMasterKey;
  options.paths = {.support = root / "support", .legacy = root / "Quenby", .sessions = root / "sessions"};
  options.pi_path = "/opt/pi/bin/pi";
  options.probe = std::make_unique<QuietProbe>();
  // Each call makes a new store, so relays built from separate calls share no secrets.
  options.secrets = std::make_shared<MemorySecretStore>();
  options.browser = test_support::browser_settings();
  return options;
}

}  // namespace test_support::relay
