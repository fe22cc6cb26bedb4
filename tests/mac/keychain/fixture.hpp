#pragma once
// A place of the test's own for the Keychain helper: a data home in a temp folder, no session bus, and
// the opt-in that lets a test build serve requests. Helpers are this test executable, as the product's
// are the product's.
#include <filesystem>
#include <string>

#include "base/env/environment.hpp"
#include "mac/keychain/exchange.hpp"
#include "tests/support/base/environment.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace test_mac {

class KeychainPlace {
 public:
  KeychainPlace();

  // This process's environment with the test's data home, HOME and PELORIN_KEYCHAIN_TEST=1, and without
  // a session bus, so no helper reaches the user's own items.
  base::env::Environment environment() const;
  mac::keychain::Settings settings() const;
  // The same with another helper program, such as a script.
  mac::keychain::Settings settings_with_helper(const std::filesystem::path& helper) const;

  // Where the helper keeps the items here.
  std::filesystem::path items_folder() const;
  const std::filesystem::path& path() const { return dir_.path(); }

  // An executable /bin/sh script with the body, in the temp folder.
  std::filesystem::path script(const std::string& name, const std::string& body) const;

 private:
  test_support::TempDir dir_;
};

using test_support::with_variables;

}  // namespace test_mac
