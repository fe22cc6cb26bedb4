#pragma once
// One of the agent daemon's modules, driven by a script under the Node that the daemon runs on.
#include <string>

#include <nlohmann/json.hpp>

namespace test_support {

// Runs `script` as a module under Node with the daemon's module `name` as its first argument and answers
// what it printed, read as JSON (null when it failed, with the test failed too). The script's TMPDIR
// (Node's os.tmpdir()) is a folder of its own, removed when it ends.
nlohmann::json run_with_module(const char* name, const std::string& script);

}  // namespace test_support
