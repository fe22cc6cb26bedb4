#pragma once
// Which route paths the desktop may send under /v1/desktop/. Parts of some paths come from the page (a
// machine id in "group/remove/<id>"), so a path that could name another route once the server resolves
// it is refused before anything is sent.
#include <string_view>

namespace app::desktop {

// Segments separated by "/", each non-empty, not "." or "..", of visible ASCII other than "?" and "#",
// with "%" only as the start of a %XX escape. The server matches a route on the segments as sent and
// decodes an escaped segment only into the value it captures, so "a%2Fb" stays one id.
bool valid_route_path(std::string_view path);

}  // namespace app::desktop
