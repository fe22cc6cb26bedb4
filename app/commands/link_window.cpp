/*
 * Takes a link from the page through two URL readings and the navigation rules, then shows it from
 * the main thread. The vetting happens in the task, so a refused link never reaches the shell. The
 * window's label decides between reusing the open window and creating one.
 */
#include "app/commands/link_window.hpp"

#include "app/commands/main_thread_answer.hpp"
#include "app/desktop/backend.hpp"
#include "app/link/navigation.hpp"
#include "app/shell/product.hpp"
#include "base/url.hpp"
#include "mac/gui/child_window.hpp"

namespace app::commands {
namespace {

using Outcome = std::expected<void, std::string>;

// Each step can refuse: the loose reading, the rules applied to it, the strict reading, then the
// rules for the text itself. The result is the href of the strict reading, so the window is given
// the normalised address and not the page's spelling.
std::expected<std::string, std::string> vetted(std::string_view text, std::uint16_t relay_port) {
  const auto loose = link::url_like::parse(text);
  if (!loose) return std::unexpected(std::string("that link is not a URL"));
  if (!link::navigation_allowed(*loose, relay_port)) return std::unexpected(std::string("that link cannot be opened here"));
  auto parsed = base::url::parse(text);
  if (!parsed) return std::unexpected(std::string(base::url::message(parsed.error())));
  // The web view goes where the WHATWG reading points, which the loose one may not see.
  if (!link::url_allowed(text, relay_port)) return std::unexpected(std::string("that link cannot be opened here"));
  return parsed->href();
}

Outcome show(mac::gui::Application& shell, const std::string& url, std::uint16_t relay_port) {
  // A reused window skips creation and attaching; when its navigation fails it is not brought to
  // the front.
  if (const auto open = shell.window(kLinkWindow)) {
    if (auto navigated = open->navigate(url); !navigated) return navigated;
    return open->focus();
  }
  if (auto created = shell.create_window(link_window_options(url, relay_port)); !created) {
    return std::unexpected(std::move(created.error()));
  }
  // The child is given by the title constant that link_window_options also sets, so both uses must
  // stay the same.
  if (auto attached = mac::gui::attach_child_window(shell, shell::kProductName, kLinkWindowTitle); !attached) {
    return std::unexpected(attached.error().message());
  }
  return {};
}

}  // namespace

mac::gui::WindowOptions link_window_options(const std::string& url, std::uint16_t relay_port) {
  return {.label = std::string(kLinkWindow),
          .title = std::string(kLinkWindowTitle),
          .url = url,
          .width = 920,
          .height = 680,
          .min_width = 420,
          .min_height = 320,
          .navigation_filter = link::navigation_filter(relay_port)};
}

boost::asio::awaitable<Answer> open_link_window(Task call) {
  // Read once, so that the vetting and a new window's filter go by the same port.
  const auto relay_port = call.backend->relay_port();
  auto url = vetted(*call.arguments.read<std::string>("url"), relay_port);
  if (!url) co_return std::unexpected(std::move(url.error()));
  // Named: g++ 12 destroys the values captured by a temporary inside a co_await twice.
  auto open = [url = *url, relay_port](mac::gui::Application& shell, std::function<void(Outcome)> answer) {
    answer(show(shell, url, relay_port));
  };
  const auto shown = co_await main_thread_answer<Outcome>(call.desktop.application, std::move(open));
  // An empty outer layer means that no answer came from the main thread; the inner one holds what
  // show() reported.
  if (!shown) co_return std::unexpected(std::string("the application is not running"));
  if (!*shown) co_return std::unexpected(std::move(shown->error()));
  co_return "null";
}

}  // namespace app::commands
