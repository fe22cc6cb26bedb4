/*
 * Builds the browser card from the service's status and the executable found on disk. Either one
 * is enough for the card to count as connected; only when both are absent does it report a missing
 * browser and offer a download. A running browser adds its page count and product text, an idle
 * one only the executable.
 */
#include "relay/connections/browser_item.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json/members.hpp"
#include "base/text/utf8.hpp"
#include "relay/browser/discovery.hpp"
#include "relay/browser/service.hpp"

namespace relay::connections {

namespace {

// Anything but an integer counts as 0, and so does a negative one: "3", 2.5 and -1 all give 0.
// Unsigned values are read directly, because one above the signed maximum would not survive the
// signed read below.
std::uint64_t open_pages(const nlohmann::json& status) {
  const auto* open = base::json::member(status, "open");
  if (!open || !open->is_number_integer()) return 0;
  if (open->is_number_unsigned()) return open->get<std::uint64_t>();
  const auto count = open->get<std::int64_t>();
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

}  // namespace

ConnectionItem browser_item(const nlohmann::json& status, const std::optional<std::filesystem::path>& installed) {
  ConnectionItem item{.id = "browser",
                      .name = "Browser",
                      .summary = "The Browser panel: the page a chat's agent opens, in a headless Chrome on this Mac."};
  // Null when the status has no such text, which is taken as not running.
  const auto* running = base::json::text_member(status, "browser");
  if (!running && !installed) {
    item.state = ConnectionState::missing;
    item.status = "No Chrome, Chromium, Edge or Brave found";
    item.actions = {{"chrome", "Get Google Chrome", std::nullopt, "https://www.google.com/chrome/", true}};
    return item;
  }
  if (installed) item.details.push_back({"Executable", base::text::decode_utf8_lossy(installed->native())});
  if (running) {
    item.details.push_back({"Pages open", fmt::format("{} of {}", open_pages(status), browser::MAX_PAGES)});
    // A copy, since the status is const; "Name/1.2" becomes "Name 1.2 running".
    std::string product = *running;
    std::ranges::replace(product, '/', ' ');
    item.status = product + " running";
  } else {
    item.status = "Ready; starts when a chat opens a page";
  }
  // The state was not touched on this path, so it keeps its default, connected.
  return item;
}

ConnectionItem detect_browser(const browser::BrowserService& browser) {
  return browser_item(browser.status(""), browser::find_browser());
}

}  // namespace relay::connections
