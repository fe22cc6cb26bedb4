#pragma once
// The connected browser: its DevTools connection, its product name, the height its windows add around a
// page, and its process. Shared by the service, the event task and operations in flight; dropping the
// record neither stops the browser nor closes anything but the connection.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/sync/poisonable_mutex.hpp"
#include "relay/browser/cdp.hpp"
#include "relay/browser/process.hpp"

namespace relay::browser {

struct Chrome {
  Chrome(std::string product, std::shared_ptr<Cdp> cdp, std::int32_t pid, BrowserProcess process);

  const std::string product;   // for example Chrome/156.0.8078.159
  const std::shared_ptr<Cdp> cdp;
  // The browser process: the one this relay's keeper started, or the pid an earlier relay saved (0 for
  // none).
  const std::int32_t pid;

  // How many pixels a browser window is taller than its page; measured once per browser.
  std::optional<std::uint64_t> chrome_height() const;
  void set_chrome_height(std::uint64_t height);

  // True once the process is known to have ended; a process this relay cannot vouch for never is.
  bool exited() const { return process_.exited(); }
  // SIGTERM to the process, only to one found running as this user on its own profile.
  bool terminate() const { return process_.terminate(); }

 private:
  const BrowserProcess process_;
  mutable base::sync::PoisonableMutex chrome_height_lock_{"chrome height"};
  std::optional<std::uint64_t> chrome_height_;  // under chrome_height_lock_
};

}  // namespace relay::browser
