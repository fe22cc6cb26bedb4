#pragma once
// WebKit takes a URI scheme once per process; the registry keeps that one registration and sends each
// request to the handler that the running application gave for the scheme (404 when there is none).
#include <string>

#include "mac/gui/scheme.hpp"

namespace mac::gui {

// Main thread, before a web view of the process loads a page of the scheme.
void set_scheme_handler(const std::string& scheme, SchemeHandler handler, SchemeOptions options);
void clear_scheme_handler(const std::string& scheme);

}  // namespace mac::gui
