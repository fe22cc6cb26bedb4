#pragma once
// The commands that carry the front end's start-up, machine-group and account screens to the coding
// service. Each sends one admin request through the `Backend` (a second one only after a 401), reads
// the answer as its record and writes it again for the page, or answers the call's failure text; none
// checks its arguments beyond their kind or keeps anything. A machine id goes into the path as one
// percent-encoded segment. After a removal the service holds a new relay key, so the pages start
// again: the windows reload shortly after the page has its answer.
#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "app/commands/command.hpp"

namespace app::commands {

boost::asio::awaitable<Answer> bootstrap(Task call);
boost::asio::awaitable<Answer> machine_group(Task call);
boost::asio::awaitable<Answer> create_machine_group(Task call);
boost::asio::awaitable<Answer> join_machine_group(Task call);
boost::asio::awaitable<Answer> remove_machine(Task call);
boost::asio::awaitable<Answer> rename_machine(Task call);
boost::asio::awaitable<Answer> rotate_machine_key(Task call);
boost::asio::awaitable<Answer> account_status(Task call);
boost::asio::awaitable<Answer> account_sign_in(Task call);
boost::asio::awaitable<Answer> account_register(Task call);
boost::asio::awaitable<Answer> account_sign_out(Task call);
boost::asio::awaitable<Answer> account_sync(Task call);
boost::asio::awaitable<Answer> account_restore(Task call);

// After `delay`, asks the page of every window of the application but the HUD panels to reload; a
// window that cannot is skipped, and one closed meanwhile is not asked.
boost::asio::awaitable<void> reload_windows(mac::gui::ApplicationRef application, std::chrono::milliseconds delay);

}  // namespace app::commands
