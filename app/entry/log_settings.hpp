#pragma once
// The log settings of every role but the Keychain helper. The filter variable PELORIN_LOG holds
// comma-separated directives ("info", "relay=debug"); the filter is exactly those directives, with no
// default level added, so "relay=debug" alone shows the relay's events only. A variable that is unset,
// not UTF-8, or holds any directive that does not parse is ignored as a whole, without a message, and
// the filter is "info"; an empty one lets nothing through. Colour is on unless NO_COLOR is set to a
// non-empty UTF-8 text.
#include <optional>
#include <string_view>

#include "base/log.hpp"

namespace app::entry {

// From the two variables' values (nothing: unset).
base::log::Settings log_settings(std::optional<std::string_view> filter, std::optional<std::string_view> no_color);

base::log::Settings log_settings_from_environment();

}  // namespace app::entry
