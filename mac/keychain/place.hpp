#pragma once
// Where the helper keeps the items on this machine: in the desktop's Secret Service when the session
// bus offers one, else in owner-only files under the data home, <data home>/pelorin sh/keychain
// ($XDG_DATA_HOME when it is absolute, else ~/.local/share).
#include <filesystem>
#include <memory>

#include "base/env/environment.hpp"
#include "mac/keychain/items.hpp"

namespace mac::keychain {

struct Place {
  enum class Kind { secret_service, files };
  Kind kind = Kind::files;
  std::filesystem::path folder;  // files: where; empty when the environment names no data home
};

// From the environment of the process that will use the place: its DBUS_SESSION_BUS_ADDRESS, XDG_DATA_HOME
// and HOME.
Place choose_place(const base::env::Environment& environment);

// The items of the place; without a folder every call fails with ENOENT.
std::unique_ptr<Items> open_items(const Place& place);

// Logs the place that helpers started with `environment` use, once per process: a warning when it is
// files, since those hold the secrets in the clear.
void log_place_once(const base::env::Environment& environment);

}  // namespace mac::keychain
