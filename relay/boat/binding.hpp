#pragma once
// boat.json as the sandbox-VM feature reads it back: each chat's binding to a cloud sandbox VM.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "store/boat.hpp"

namespace relay::boat {

struct BindingsReading {
  std::map<std::string, store::BoatBinding> bindings;  // by chat, in byte order of the chat ID
  std::vector<std::string> problems;                   // empty when the file was read whole

  bool intact() const { return problems.empty(); }
};

// Reads the "bindings" member of boat.json. A file that is not JSON of the right shape gives no
// bindings; a file with damaged bindings gives the readable ones. Either way `problems` says what was
// lost: a store built from a reading that is not intact must set the file aside before it writes it
// again (store::BoatStore's `damaged`).
BindingsReading read_bindings(std::string_view bytes);

}  // namespace relay::boat
