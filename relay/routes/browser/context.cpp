/*
 * Ties a browser request to a chat and works out what follows from that chat. `caller` comes
 * first, and the chat it settles on is what `target`, `downloads_folder` and `answer` work with.
 * The session's working folder decides where a relative file is looked up and where downloads go.
 * The relay's port is loaded from the browser service at each use, for admitting a url, for the
 * DevTools address and for the blocked pattern.
 */
#include "relay/routes/browser/context.hpp"

#include <system_error>

#include "base/json/members.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "pi/documents/service.hpp"
#include "relay/browser/allowed_url.hpp"
#include "relay/browser/service.hpp"
#include "relay/routes/browser/devtools.hpp"
#include "relay/routes/guards.hpp"
#include "relay/state/access.hpp"
#include "relay/state/session_list.hpp"
#include "store/atomic.hpp"

namespace relay::routes::browser {

namespace {

// The member's text, trimmed; none when it is missing, not text or blank.
std::optional<std::string> trimmed_text(const nlohmann::json& body, std::string_view name) {
  const auto* text = base::json::text_member(body, name);
  if (text == nullptr) return std::nullopt;
  const auto trimmed = base::text::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The unreserved characters of RFC 3986. `file_url` encodes every other byte, a colon or plus sign
// included.
bool unreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

}  // namespace

std::expected<BrowserCaller, ApiError> caller(state::Access& access, const base::http::Request& request) {
  const auto named = session_id(request.query(), request.headers);
  // Asked without the named session, so that a mismatch gets its own 403 below. A request with no
  // valid capability is not refused yet; it goes on to the device check.
  if (auto chat = require_capability(*access.capabilities, request.headers, std::nullopt)) {
    if (named && *named != *chat) return std::unexpected(ApiError{403, "capability is scoped to another session"});
    return BrowserCaller{.agent = true, .chat = std::move(*chat)};
  }
  if (!authenticated_device(access, request.query(), request.headers)) {
    return std::unexpected(ApiError::invalid_access_key());
  }
  if (!named) return std::unexpected(ApiError::bad_request("name the chat in X-Pelorin-Session"));
  return BrowserCaller{.agent = false, .chat = *named};
}

nlohmann::json answer(const Parts& parts, const BrowserCaller& caller, const ::relay::browser::Page& page) {
  const auto meta = page.meta();
  nlohmann::json out = {{"available", true}, {"page", meta.page_json()}, {"viewport", meta.viewport_json()}};
  if (!caller.agent) return out;
  // Stays empty when the browser is not connected or gives no access, and `cdp` is then null
  // instead of missing. `devtools_endpoint` asks for a ticket on each call, so it is called only
  // when connected.
  std::optional<nlohmann::json> access;
  if (parts.browser->connected())
    access = parts.browser->agent_access(page, devtools_endpoint(parts.access, parts.browser->relay_port.load(), caller.chat));
  out["cdp"] = access ? *access : nlohmann::json();
  out["blocked"] = nlohmann::json::array({"*://*:" + std::to_string(parts.browser->relay_port.load()) + "/*"});
  // File names may hold bytes that are not UTF-8, on which nlohmann's `dump` throws by default,
  // hence the lossy decoding.
  out["downloads"] = base::text::decode_utf8_lossy(downloads_folder(parts, caller.chat).string());
  return out;
}

std::filesystem::path downloads_folder(const Parts& parts, const std::string& chat) {
  // A working folder of `/work/site` gives `/work/site/downloads`, which is named but not created
  // here. An unknown session or a relative folder falls through to the browser's own.
  if (const auto session = parts.sessions.document_session(chat); session && session->cwd.starts_with('/')) {
    return std::filesystem::path(session->cwd) / "downloads";
  }
  auto folder = parts.browser->folder() / "downloads";
  // A failure shows when the browser cannot save there; the folder is still the right one to name.
  (void)store::atomic::ensure_directory(folder);
  return folder;
}

std::optional<std::string> file_url(const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const auto& segment : path.relative_path()) {
    url += '/';
    // Must be unsigned: as a signed char, a byte above 127 would give a negative index into
    // `kHex`. The two bytes of é become `%C3%A9`.
    for (const unsigned char byte : segment.native()) {
      if (unreserved(byte)) {
        url += static_cast<char>(byte);
      } else {
        url += '%';
        url += kHex[byte >> 4];
        url += kHex[byte & 0x0F];
      }
    }
  }
  if (url == "file://") url += '/';
  return url;
}

std::expected<std::optional<std::string>, ApiError> target(const Parts& parts, const std::string& chat,
                                                           const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  // The url wins when both are given, and a refused one does not fall back to the path. A blank
  // url counts as missing, so the path is then tried.
  if (const auto url = trimmed_text(body, "url")) {
    auto allowed = ::relay::browser::allowed_url(*url, parts.browser->relay_port.load());
    if (!allowed) return std::unexpected(ApiError::bad_request(std::string(::relay::browser::message(allowed.error()))));
    return std::optional(std::move(*allowed));
  }
  const auto path = trimmed_text(body, "path");
  if (!path) return std::nullopt;
  auto session = parts.sessions.document_session(chat);
  if (!session) return std::unexpected(std::move(session).error());
  auto resolved = parts.documents.resolve_file(session->cwd, *path);
  if (!resolved) return std::unexpected(ApiError::conflict(resolved.error().message));
  // Built from the canonical path that `resolve_file` found, not from the text the caller sent.
  auto url = file_url(resolved->canonical);
  if (!url) return std::unexpected(ApiError::conflict("that file cannot be opened in the browser"));
  return std::optional(std::move(*url));
}

}  // namespace relay::routes::browser
