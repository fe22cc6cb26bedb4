/*
 * Sets an application up to show a page of the fixture table under the desktop's own scheme, grant
 * and origin. The window's address is built on the same origin that the registered scheme answers,
 * so page loads go through the table.
 */
#include "tests/app/shell/desktop_fixture.hpp"

#include "app/assets/asset_table.hpp"
#include "app/lib/configuration.hpp"
#include "app/lib/front_end_scheme.hpp"
#include "tests/support/mac/gui/running_shell.hpp"

namespace shell_test {
namespace fixture {
const app::assets::AssetTable& front_end();
}

// `page` comes without a leading slash, since one is added here: "index.html" becomes the origin
// followed by "/index.html".
std::string desktop_fixture_url(const std::string& page) { return std::string(app::lib::kAssetOrigin) + "/" + page; }

void serve_desktop_fixture(mac::gui::Application& application, const std::string& page) {
  // The table is static: a shared pointer that owns nothing.
  relay::assets::SharedAssetSource assets(std::shared_ptr<void>(), &fixture::front_end());
  application.register_scheme(std::string(app::lib::kAssetScheme), app::lib::front_end_scheme(std::move(assets)),
                              {.secure = true});
  application.set_grant(app::lib::page_grant());
  auto main = test_support::mac::gui::fixture_window("main", desktop_fixture_url(page));
  main.menu_bar = true;
  application.add_window(std::move(main));
}

}  // namespace shell_test
