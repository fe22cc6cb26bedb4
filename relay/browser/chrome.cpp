#include "relay/browser/chrome.hpp"

#include "base/process/alive.hpp"

namespace relay::browser {

bool Chrome::exited() const { return pid > 0 && !base::process::is_running(static_cast<pid_t>(pid)); }

}  // namespace relay::browser
