#pragma once
// A command task's wait for something the main thread answers later (a dialog, a window): `start` runs
// on the main thread with the application and a callback that delivers the answer once. Nothing when
// the application went away before answering.
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/async/oneshot.hpp"
#include "mac/gui/application.hpp"

namespace app::commands {

template <class T, class Start>
boost::asio::awaitable<std::optional<T>> main_thread_answer(const mac::gui::ApplicationRef& application, Start start) {
  auto [sender, receiver] = base::async::oneshot<T>();
  // The shell's callbacks are copyable; the one sender is shared by them.
  auto shared = std::make_shared<base::async::OneShotSender<T>>(std::move(sender));
  application.on_main_thread([shared, start = std::move(start)](mac::gui::Application& shell) mutable {
    start(shell, std::function<void(T)>([shared](T value) { shared->send(std::move(value)); }));
  });
  co_return co_await receiver.receive();
}

}  // namespace app::commands
