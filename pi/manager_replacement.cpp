/*
 * Decides from a daemon's hello whether it can stay, with its busy flag choosing how a differing
 * one is replaced.
 */
#include "pi/manager_replacement.hpp"

namespace pi::manager {

bool build_differs(const std::optional<std::string>& app_build, const agentd::AgentdHello& hello) {
  return app_build.has_value() && *app_build != hello.build;
}

Replacement replacement_for(const agentd::AgentdHello& hello, std::string_view app_version,
                            const std::optional<std::string>& app_build) {
  // build_differs counts an empty build as different from a known one, so the empty case is
  // excluded first.
  const bool other_build = !hello.build.empty() && build_differs(app_build, hello);
  if (hello.agentd == app_version && !other_build) return Replacement::keep;
  return hello.busy ? Replacement::restart_when_idle : Replacement::relaunch;
}

}  // namespace pi::manager
