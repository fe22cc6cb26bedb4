#pragma once
// A coding session as the store keeps it, and a command as it is read back.
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "store/code/receipt.hpp"

namespace store::code {

// One row of code_sessions, without its native revision (read alone through CodeStore::native_revision).
struct CodeSession {
  std::string id;  // the control id: the agent's id when the API first saw the chat; never changes
  std::string principal;
  std::string delegation;
  std::string cwd;
  std::string name;
  std::string status;
  std::int64_t revision = 0;
  std::string run;

  bool operator==(const CodeSession&) const = default;
};

struct StoredCommand {
  std::string principal;
  nlohmann::json payload;
  CommandReceipt receipt;

  bool operator==(const StoredCommand&) const = default;
};

}  // namespace store::code
