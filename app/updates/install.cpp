/*
 * Runs one update from a fresh check to the restart, each step only after the one before it
 * succeeded. An up-to-date result is returned as an error, so success means that the restart was
 * queued.
 */
#include "app/updates/install.hpp"

#include "app/desktop/backend.hpp"
#include "app/updates/updater.hpp"
#include "base/async/blocking.hpp"
#include "base/log.hpp"

namespace app::updates {

boost::asio::awaitable<std::expected<void, std::string>> install(mac::gui::ApplicationRef application,
                                                                 std::shared_ptr<desktop::Backend> backend, Settings settings) {
  auto offer = co_await check(settings);
  if (!offer) co_return std::unexpected(std::move(offer.error()));
  if (!*offer) co_return std::unexpected(std::string(kUpToDate));
  base::log::get("desktop")->info("installing update version={}", (*offer)->version);
  if (auto installed = co_await download_and_install(settings, **offer); !installed) co_return installed;
  // Its own failures are only logged: the new version starts either way.
  auto stopped = co_await base::async::run_blocking([&backend] { backend->stop_keeping_agents(); });
  if (!stopped) co_return std::unexpected(std::move(stopped.error().message));
  application.on_main_thread([](mac::gui::Application& shell) { shell.restart(); });
  co_return std::expected<void, std::string>{};
}

}  // namespace app::updates
