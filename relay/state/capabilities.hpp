#pragma once
// The capability of each chat: the secret its agent presents when it calls the relay back. Made at
// random (43 characters of URL-safe base64), compared in constant time, never logged.
#include <optional>
#include <string>
#include <unordered_map>

#include "base/sync/locked.hpp"

namespace relay::state {

class Capabilities {
 public:
  // A new capability for the chat, replacing any it had.
  std::string mint(const std::string& session_id);
  // The chat's capability, minted when it has none.
  std::string capability_for(const std::string& session_id);
  bool has(const std::string& session_id);
  // Moves the chat's capability to its new id; none when the old id had none.
  std::optional<std::string> rebind(const std::string& old_id, const std::string& new_id);
  void revoke(const std::string& session_id);
  // The chat whose capability this is.
  std::optional<std::string> session_of(const std::string& capability);

 private:
  base::sync::SharedLocked<std::unordered_map<std::string, std::string>> held_{"capabilities"};
};

}  // namespace relay::state
