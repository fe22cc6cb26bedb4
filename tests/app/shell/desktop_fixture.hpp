#pragma once
// The fixture front end as the desktop serves its own: under the desktop's asset scheme and origin, from
// a compressed table, with the desktop's grant, for the tests of what runs on the desktop's pages.
#include <string>

#include "mac/gui/application.hpp"

namespace shell_test {

// Window "main" shows `page` of the fixture front end, below the application's menu bar.
void serve_desktop_fixture(mac::gui::Application& application, const std::string& page = "index.html");
std::string desktop_fixture_url(const std::string& page);

}  // namespace shell_test
