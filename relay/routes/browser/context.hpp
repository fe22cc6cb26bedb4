#pragma once
// What every browser request settles first, whether an agent or the browser panel makes it: who calls
// and for which chat, the answer about the chat's page, where the chat's downloads go, and the address
// an action body asks for. An agent's answer also carries the relay's DevTools socket for agents with
// its own page's ids; keeping to its own page is left to the agent.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/http/request.hpp"
#include "relay/error.hpp"

namespace pi::documents {
class DocumentService;
}
namespace relay::state {
class Access;
class SessionList;
}  // namespace relay::state
namespace relay::browser {
class BrowserService;
class Page;
}  // namespace relay::browser

namespace relay::routes::browser {

// The parts of the relay state that the browser routes use.
struct Parts {
  state::Access& access;
  state::SessionList& sessions;
  pi::documents::DocumentService& documents;
  std::shared_ptr<::relay::browser::BrowserService> browser;
};

struct BrowserCaller {
  bool agent = false;  // a chat's capability; false for a paired device
  std::string chat;
};

// A capability acts on its own chat, which a named chat must match (403); without one, a paired device
// acts on the chat it names. 401 for neither, 400 for a device that names no chat.
std::expected<BrowserCaller, ApiError> caller(state::Access& access, const base::http::Request& request);

// {"available": true, "page", "viewport"}; for an agent also "cdp", "blocked" and "downloads".
nlohmann::json answer(const Parts& parts, const BrowserCaller& caller, const ::relay::browser::Page& page);

// The working folder's "downloads" for a chat that has an absolute one; else the browser folder's
// "downloads", made owner-only, since the system's temporary folder is shared by every user here.
std::filesystem::path downloads_folder(const Parts& parts, const std::string& chat);

// The admitted "url", else the file URL of the chat's "path"; none when the body names neither.
std::expected<std::optional<std::string>, ApiError> target(const Parts& parts, const std::string& chat,
                                                           const nlohmann::json& body);

// "file://" and the absolute path with each segment percent-encoded; none for a relative path.
std::optional<std::string> file_url(const std::filesystem::path& path);

}  // namespace relay::routes::browser
