#pragma once
// Where the link viewer may go: ordinary web pages only. Not another scheme, not a host under which the
// relay takes a page for the desktop window's own (pelorin.localhost), and nothing on the local relay's
// port, whose pages belong to the application. The port is compared as the server will see it: a link
// without a port names its scheme's default port, so a relay on 80 or 443 is kept out too. Plain
// localhost is a web page like 127.0.0.1: the shell serves its own pages on its own schemes
// (pelorin://localhost), which an http or https address never reaches, and a chat's link to its
// development server is what a user most wants to open.
//
// The filter checks an address twice, by the loose split and by the WHATWG parse that the web view
// itself follows, and lets it through only when both allow it: the two disagree on texts such as
// "http://127.0.0.1:<port>\@example.com/", which the loose split reads as example.com and the web view
// as 127.0.0.1.
#include <cstdint>
#include <functional>
#include <string_view>

#include "app/link/url_like.hpp"

namespace app::link {

bool navigation_allowed(const url_like::UrlLike& value, std::uint16_t relay_port);

// Both readings of `url` allow it.
bool url_allowed(std::string_view url, std::uint16_t relay_port);

// The link viewer's filter: the relay port is the one of the window's creation, kept for its life.
std::function<bool(std::string_view url)> navigation_filter(std::uint16_t relay_port);

}  // namespace app::link
