#pragma once
// What a page of the front end or the desktop learns about the relay before it connects.
#include <string>
#include <vector>

#include "core/bootstrap_info.hpp"

namespace relay::state {

class Access;
struct Settings;

// The token only when `include_token`; `remote_urls` are the addresses at which other devices reach it.
core::BootstrapInfo bootstrap(Access& access, const Settings& settings, bool include_token,
                              std::vector<std::string> remote_urls);

}  // namespace relay::state
