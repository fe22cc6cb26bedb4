#pragma once
// One card of the connections panel: whether a tool the system relies on is there, current and signed
// in, a few label-value lines and its buttons.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "relay/connections/panel_item.hpp"

namespace relay::connections {

enum class ConnectionState { connected, update_available, signed_out, missing, error };

// "connected", "update_available", "signed_out", "missing", "error".
const char* state_text(ConnectionState state);

struct ConnectionItem {
  std::string id{};
  std::string name{};
  std::string summary{};
  ConnectionState state = ConnectionState::connected;
  std::string status{};
  std::vector<Detail> details{};
  std::vector<Action> actions{};

  // A free value: its members come out sorted, "details" and "actions" always.
  nlohmann::json serialize() const;
};

}  // namespace relay::connections
