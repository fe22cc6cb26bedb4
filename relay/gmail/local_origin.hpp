#pragma once
// Which browser origins count as this Mac's own for the Gmail routes: none at all (a command-line
// client), the desktop window's own origins, or an http(s) page on localhost, 127.0.0.0/8 or [::1].
#include <optional>
#include <string_view>

namespace relay::gmail {

bool local_origin(std::optional<std::string_view> origin);

}  // namespace relay::gmail
