#pragma once
// Which route paths the desktop may send under /v1/desktop/. Parts of some paths come from the page (a
// machine id in "group/remove/<id>"), so a path that could name another route once the server resolves
// it is refused before anything is sent.
#include <string_view>

namespace app::desktop {

// Segments separated by "/", each non-empty, not "." or "..", of visible ASCII other than "?", "#"
// and "%".
bool valid_route_path(std::string_view path);

}  // namespace app::desktop
