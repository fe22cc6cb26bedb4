/*
 * Hands both update commands to the updater with the update settings of the desktop and turns its
 * results into answers.
 */
#include "app/commands/update_commands.hpp"

#include "app/updates/install.hpp"
#include "app/updates/updater.hpp"

namespace app::commands {

boost::asio::awaitable<Answer> check_update(Task call) {
  auto offer = co_await updates::check(call.desktop.settings->updates);
  if (!offer) co_return std::unexpected(std::move(offer.error()));
  // Two layers: a failed check was answered above, and an empty offer is a success.
  co_return *offer ? updates::to_text(**offer) : std::string("null");
}

boost::asio::awaitable<Answer> install_update(Task call) {
  auto installed = co_await updates::install(call.desktop.application, call.backend, call.desktop.settings->updates);
  if (!installed) co_return std::unexpected(std::move(installed.error()));
  co_return "null";
}

}  // namespace app::commands
