#pragma once
// The page's side of the command bridge, given to the top frame of every page before its own scripts.
//
//   window.pelorin.invoke(name, args = {}) -> Promise
//     Calls the program's command `name` with the named arguments (an object, camelCase keys). It
//     resolves with the command's JSON answer (null when there is nothing to return) and rejects with
//     one text: the command's failure, "Command <name> not found", or "operation not allowed" when the
//     page may not call at all (see grant.hpp). Names that begin with "shell:" are the shell's own
//     operations: "shell:app.name", "shell:app.version", "shell:app.identifier" and
//     "shell:opener.open_url" ({url}: "mailto:", "tel:", "http://" or "https://" addresses); any other
//     is refused with "operation not allowed".
//   Events from the program arrive as DOM CustomEvents on `window`, their `detail` the payload:
//     window.addEventListener("pelorin:hud-changed", (event) => event.detail.open)
//
// The page's script world holds no handle on the native side: `invoke` hands its call, as JSON text in
// a DOM event, to a script of an isolated world that only the top frame has, so a frame of another
// origin inside the page reaches nothing. That script also opens links the way a desktop application
// does: a primary-button click (of a real user, not a script) on a link with a target address, without
// Command (Super) or Option (Alt), whose target is _blank or that is made with Control or Shift, to an
// http, https, mailto or tel address, is cancelled in the page and the address goes to the opener.
#include <string_view>

namespace mac::gui {

inline constexpr std::string_view kBridgeWorld = "pelorin-bridge";
inline constexpr std::string_view kCallHandler = "pelorin";
inline constexpr std::string_view kOpenHandler = "pelorinOpen";

std::string_view page_bridge_script();
std::string_view isolated_bridge_script();

}  // namespace mac::gui
