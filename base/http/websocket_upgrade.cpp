/*
 * Decides from the method and headers alone whether a request asks for a WebSocket, stopping at
 * the first condition that fails. Headers that hold lists go through lists_token, while version
 * and key are taken as whole values.
 */
#include "base/http/websocket_upgrade.hpp"

#include <algorithm>
#include <string_view>

namespace base::http {

namespace {

// Changes ASCII letters only, whatever the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Does any of the header's comma-separated tokens equal `token`, without regard to case?
bool lists_token(const Headers& headers, std::string_view name, std::string_view token) {
  for (auto value : headers.get_all(name)) {
    while (!value.empty()) {
      // "keep-alive, Upgrade" yields "keep-alive", then "Upgrade"; without a comma, npos makes
      // substr take all that is left.
      const auto comma = value.find(',');
      const auto item = trim(value.substr(0, comma));
      if (std::ranges::equal(item, token, [](char a, char b) { return lower(a) == lower(b); })) return true;
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return false;
}

}  // namespace

bool is_websocket_upgrade(const Request& request) {
  if (request.method != Method::get) return false;
  if (!lists_token(request.headers, "connection", "upgrade")) return false;
  if (!lists_token(request.headers, "upgrade", "websocket")) return false;
  const auto version = request.headers.get("sec-websocket-version");
  const auto key = request.headers.get("sec-websocket-key");
  // Both headers must be present before they are dereferenced; a key of blanks alone counts as
  // none.
  return version && trim(*version) == "13" && key && !trim(*key).empty();
}

}  // namespace base::http
