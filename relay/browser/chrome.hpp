#pragma once
// The browser the browser service launched or found again: its process and its DevTools connection.
#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "relay/browser/cdp.hpp"

namespace relay::browser {

struct Chrome {
  std::int32_t pid = 0;  // 0 when the browser reported none
  std::shared_ptr<Cdp> cdp;

  // True once the process has ended (an unreaped child counts as ended); without a process id nothing
  // tells, and the browser counts as running.
  bool exited() const;
};

}  // namespace relay::browser
