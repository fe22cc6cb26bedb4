#pragma once
// The options of a relay state in a test: a fixed master key and port, its folders under one root, a
// pi that is never started, a process probe that finds nothing and secrets kept in memory. A test
// changes the fields its case is about.
#include <filesystem>

#include "relay/server/assemble.hpp"

namespace test_support::relay {

inline constexpr const char* kTestMasterKey = "master-key-0123456789";

// Support in root/support, the previous version's folder in root/Quenby, chats in root/sessions.
::relay::server::RelayOptions relay_options(const std::filesystem::path& root);

}  // namespace test_support::relay
