/*
 * Serves a fixed map of paths to HTML through one catch-all route, which is handed to a
 * `FakeService` that the object owns.
 */
#include "tests/mac/gui/foreign_site.hpp"

#include <stdexcept>

namespace mac::gui {

ForeignSite::ForeignSite(std::map<std::string, std::string> pages) {
  base::http::Router router;
  auto added = router.add(base::http::MethodSet::any(), "/{*rest}",
                          [pages = std::move(pages)](base::http::Request& request) -> boost::asio::awaitable<base::http::Response> {
                            const auto found = pages.find(std::string(request.path()));
                            // The whole path is the key, so the map's entries need their leading
                            // slash, as in "/page".
                            if (found == pages.end()) co_return base::http::text_response(404, "no such page");
                            base::http::Response page;
                            page.headers.add("content-type", "text/html; charset=utf-8");
                            page.body = found->second;
                            co_return page;
                          });
  // A refused route throws, so a test cannot go on with a site that answers nothing.
  if (!added) throw std::runtime_error(added.error());
  service_ = std::make_unique<test_support::http::FakeService>(std::move(router));
}

}  // namespace mac::gui
