/*
 * Builds the values the shell application is set up with: its identity, its main window and the
 * grant for its pages. The page origin and the first page are chosen together at compile time, so
 * the origin that is granted stays that of the page the window loads.
 */
#include "app/lib/configuration.hpp"

#include <string>

#include "app/commands/window_background.hpp"
#include "app/shell/app_handle.hpp"
#include "app/shell/product.hpp"
#include "relay/auth/app_window_origins.hpp"

namespace app::lib {

static_assert(relay::kAppWindowOrigins[0] == kAssetOrigin, "the relay admits the desktop window's pages");

mac::gui::AppInfo app_info() {
  return {.name = std::string(shell::kProductName),
          .version = std::string(shell::kVersion),
          .identifier = std::string(shell::kIdentifier)};
}

namespace {

#ifdef PELORIN_DEVELOPMENT_FRONT_END
// An origin has no path, so this has no trailing slash, unlike kDevelopmentUrl.
constexpr std::string_view kPageOrigin = "http://127.0.0.1:1420";
const std::string kFirstPage(kDevelopmentUrl);
#else
constexpr std::string_view kPageOrigin = kAssetOrigin;
const std::string kFirstPage = std::string(kAssetOrigin) + "/index.html";
#endif

}  // namespace

mac::gui::WindowOptions main_window() {
  // kFirstPage is a string built during static initialization, so this function must not be called
  // from another unit's static initializers.
  const std::string& url = kFirstPage;
  return {.label = std::string(shell::kMainWindow),
          .title = std::string(shell::kProductName),
          .url = url,
          .width = 1240,
          .height = 800,
          .min_width = 760,
          .min_height = 560,
          .background = commands::kDefaultBackground,
          .menu_bar = true,
          .ends_application = true};
}

mac::gui::Grant page_grant() {
  return {.page_origin = std::string(kPageOrigin), .labels = {std::string(shell::kMainWindow)}, .label_prefixes = {std::string(shell::kHudLabelPrefix)}};
}

}  // namespace app::lib
