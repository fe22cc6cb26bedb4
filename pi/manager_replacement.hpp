#pragma once
// A daemon found on this build's own socket that runs another app version or another build is
// replaced: asked to restart when it is idle while it is busy, stopped and launched afresh otherwise.
#include <optional>
#include <string>
#include <string_view>

#include "pi/agentd/records.hpp"

namespace pi::manager {

enum class Replacement {
  keep,               // same version and build
  restart_when_idle,  // differs and is busy: it ends by itself once idle; the connection is used meanwhile
  relaunch,           // differs and is idle: shut it down and launch this build's daemon
};

// True only when this app knows its build and the daemon's differs from it.
bool build_differs(const std::optional<std::string>& app_build, const agentd::AgentdHello& hello);

// A hello without a build is compared by version alone.
Replacement replacement_for(const agentd::AgentdHello& hello, std::string_view app_version,
                            const std::optional<std::string>& app_build);

}  // namespace pi::manager
