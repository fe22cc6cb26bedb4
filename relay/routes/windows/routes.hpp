#pragma once
// /api/window-references/<id>[/<action>]: a chat's window references over HTTP, for the chat's
// capability or a device naming the chat. Reads a reference ("inspect", the default), brings its
// window to the front ("focus"), answers its picture ("screenshot") or the paths its window shows
// ("resolve-code"), each through the relay's window service.
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/http/request.hpp"
#include "base/http/response.hpp"

namespace relay::state {
class Access;
}
namespace relay::windows {
class WindowService;
}

namespace relay::routes::windows {

// Also the handler of the bare prefix, whose empty id is refused.
boost::asio::awaitable<base::http::Response> reference(state::Access& access, ::relay::windows::WindowService* windows,
                                                       base::http::Request& request);

// Standard Base64 with "=" padding and no line breaks.
std::string base64_png(std::string_view bytes);

}  // namespace relay::routes::windows
