#include "tests/mac/keychain/fixture.hpp"

#include "tests/support/base/files.hpp"

namespace test_mac {

KeychainPlace::KeychainPlace() = default;

base::env::Environment KeychainPlace::environment() const {
  return with_variables(base::env::current_environment(),
                        {{"XDG_DATA_HOME", (dir_ / "data").string()},
                         {"HOME", (dir_ / "home").string()},
                         {"PELORIN_KEYCHAIN_TEST", "1"}},
                        {"DBUS_SESSION_BUS_ADDRESS"});
}

mac::keychain::Settings KeychainPlace::settings() const { return {{}, environment(), {}}; }

mac::keychain::Settings KeychainPlace::settings_with_helper(const std::filesystem::path& helper) const {
  return {helper, environment(), {}};
}

std::filesystem::path KeychainPlace::items_folder() const { return dir_ / "data" / "pelorin sh" / "keychain"; }

std::filesystem::path KeychainPlace::script(const std::string& name, const std::string& body) const {
  const auto path = dir_ / name;
  // The mode has to include execute permission, because the helper is started as a program.
  test_support::write_text(path, "#!/bin/sh\n" + body, 0755);
  return path;
}

}  // namespace test_mac
