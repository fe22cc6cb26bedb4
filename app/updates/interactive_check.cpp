/*
 * Leads the user through an update check with dialogs: an error, a notice that nothing is newer,
 * or an offer to install. The check ends once its dialog is queued; a confirmed offer starts the
 * installation later as a separate, detached task.
 */
#include "app/updates/interactive_check.hpp"

#include <boost/asio/this_coro.hpp>

#include "app/desktop/backend.hpp"
#include "app/updates/install.hpp"
#include "base/async/task.hpp"

namespace app::updates {
namespace {

void show(const mac::gui::ApplicationRef& application, mac::gui::MessageDialog dialog,
          std::function<void(bool)> answered = nullptr) {
  application.on_main_thread([dialog = std::move(dialog), answered = std::move(answered)](mac::gui::Application& shell) {
    shell.dialogs().message(dialog, answered);
  });
}

void show_error(const mac::gui::ApplicationRef& application, std::string message) {
  show(application, {.title = kDialogTitle, .message = std::move(message), .kind = mac::gui::MessageKind::error});
}

// Success shows no dialog, because install has then queued the restart. The arguments are taken by
// value since the detached task outlives the callback that starts it.
boost::asio::awaitable<void> install_and_report(mac::gui::ApplicationRef application, std::shared_ptr<desktop::Backend> backend,
                                                Settings settings) {
  auto installed = co_await install(application, std::move(backend), std::move(settings));
  if (!installed) show_error(application, "The update could not be installed: " + installed.error());
}

}  // namespace

// Offer 0.9.0 over 0.8.57 begins "pelorin sh 0.9.0 is available; you have 0.8.57."; notes, if
// there are any, follow after a blank line.
std::string offer_message(const Offer& offer) {
  return "pelorin sh " + offer.version + " is available; you have " + offer.current_version +
         ". Running agents keep working through the restart." + (offer.notes ? "\n\n" + *offer.notes : std::string());
}

boost::asio::awaitable<void> interactive_check(mac::gui::ApplicationRef application, Settings settings) {
  auto offer = co_await check(settings);
  if (!offer) {
    show_error(application, "pelorin sh could not check for updates: " + offer.error());
    co_return;
  }
  if (!*offer) {
    show(application, {.title = kDialogTitle, .message = "pelorin sh " + settings.current_version + " is the newest version."});
    co_return;
  }
  // Kept for the dialog's answer, which can come after this coroutine has ended; the installation
  // is spawned on the same executor.
  const auto executor = co_await boost::asio::this_coro::executor;
  show(application,
       {.title = kDialogTitle, .message = offer_message(**offer), .confirm_label = "Install and Restart", .cancel_label = "Later"},
       [application, executor, settings](bool confirmed) {
         if (!confirmed) return;
         // The back end is found through the application object, which is handed only to work on
         // the main thread.
         application.on_main_thread([application, executor, settings](mac::gui::Application& shell) {
           // Without a back end (start-up failed) there is nothing to install with.
           auto backend = shell.state().find<desktop::Backend>();
           if (!backend) return;
           base::async::spawn(executor, install_and_report(application, std::move(backend), settings)).detach();
         });
       });
}

}  // namespace app::updates
