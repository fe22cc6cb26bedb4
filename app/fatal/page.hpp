#pragma once
// The fatal screen: when the desktop application cannot connect itself to the coding service at start,
// it keeps running and its main window shows a static page with the reason instead of the front end.
// The page is served under the scheme "pelorin-fatal"; the reason lives in one process-wide slot that
// only `show` writes.
#include <string>
#include <string_view>

#include "mac/gui/scheme.hpp"

namespace mac::gui {
class Application;
}

namespace app::fatal {

inline constexpr const char* kScheme = "pelorin-fatal";
inline constexpr const char* kUrl = "pelorin-fatal://localhost/";

// The page for a reason: trimmed of white space at both ends, "The reason was not recorded." when
// nothing is left, and HTML-escaped (& < > " ').
std::string render(std::string_view reason);
// The page for the reason that the slot holds now.
std::string page();
// Any request of the scheme: 200, the page as "text/html; charset=utf-8".
mac::gui::SchemeResponse scheme_handler(const mac::gui::SchemeRequest& request);

// Logs "pelorin sh cannot start: {}", keeps the reason, and points the window "main" (when there is
// one) at the fatal screen. Main thread.
void show(mac::gui::Application& application, std::string_view reason);

}  // namespace app::fatal
