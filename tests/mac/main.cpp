#include <gtest/gtest.h>

#include <string_view>

#include "mac/keychain/helper.hpp"

// The exchanges under test start this executable as their helper, as the product starts itself.
int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--keychain") {
    mac::keychain::run_helper();
    return 0;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
