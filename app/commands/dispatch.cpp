/*
 * Routes a call from the page to its command and sends back one answer. The handler looks the name
 * up, then either runs the body on the spot or starts run_task on the shared executor. Both paths
 * test for the backend first, then check the arguments in table order, and only then enter the
 * body. Their outcomes meet in answer, which resolves the reply with JSON or rejects it with the
 * failure text.
 */
#include "app/commands/dispatch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/desktop/backend.hpp"

namespace app::commands {
namespace {

// The backend must be registered in the managed state under this same key, or commands that take
// it are rejected.
constexpr const char* kBackendState = "backend";

// Stops at the first failure, so the page receives one argument error even when several are wrong.
std::expected<void, std::string> check_arguments(const Command& command, const Arguments& arguments) {
  for (const auto& spec : command.arguments) {
    if (auto checked = check_argument(arguments, spec); !checked) return checked;
  }
  return {};
}

void answer(const mac::gui::Reply& reply, const Answer& outcome) {
  if (outcome) {
    reply.resolve_json(*outcome);
  } else {
    reply.reject(outcome.error());
  }
}

Answer run_at_once(const Command& command, mac::gui::Application& application, const mac::gui::CommandCall& call,
                   const Desktop& desktop) {
  if (command.takes_backend) {
    // The backend is only tested for here. AtOnce has no member for it, so a body that needs it
    // has to fetch it from the application's state.
    if (auto backend = application.state().get<desktop::Backend>(kBackendState); !backend) {
      return std::unexpected(std::move(backend.error()));
    }
  }
  // AtOnce keeps a reference to these arguments, so they need a name and must live until the body
  // returns.
  const Arguments arguments(call.name, call.arguments);
  if (auto checked = check_arguments(command, arguments); !checked) return std::unexpected(std::move(checked.error()));
  AtOnce at_once{.arguments = arguments,
                 .application = application,
                 .window = application.window(call.window).get(),
                 .desktop = desktop};
  return command.at_once(at_once);
}

// The coroutine can outlast the handler call that started it, so it takes its inputs by value. The
// command is the exception, as it lives in the static table.
boost::asio::awaitable<void> run_task(const Command& command, std::shared_ptr<desktop::Backend> backend,
                                      std::string missing_backend, mac::gui::CommandCall call, Desktop desktop) {
  Answer outcome;
  if (command.takes_backend && !backend) {
    outcome = std::unexpected(std::move(missing_backend));
  } else {
    // Only the argument value is moved out of the call. Its window label and its reply are still
    // needed further down.
    Arguments arguments(call.name, std::move(call.arguments));
    if (auto checked = check_arguments(command, arguments); !checked) {
      outcome = std::unexpected(std::move(checked.error()));
    } else {
      // The body's task is made before it is awaited: g++ 12 destroys a temporary argument made inside
      // the co_await expression twice.
      Task task{.arguments = std::move(arguments), .backend = std::move(backend), .desktop = desktop, .window = call.window};
      auto body = command.task(std::move(task));
      outcome = co_await std::move(body);
    }
  }
  answer(call.reply, outcome);
}

}  // namespace

// The handler keeps a reference to the application, which must outlive it, and its own copy of
// desktop.
mac::gui::CommandHandler dispatcher(mac::gui::Application& application, Desktop desktop) {
  return [&application, desktop = std::move(desktop)](mac::gui::CommandCall& call) {
    const Command* command = find_command(call.name);
    // False tells the caller that the name isn't one of these commands; the reply is left
    // untouched.
    if (command == nullptr) return false;
    if (command->runs_at_once) {
      answer(call.reply, run_at_once(*command, application, call, desktop));
      return true;
    }
    // The managed state is looked up here, on the main thread; the task takes what it found.
    std::shared_ptr<desktop::Backend> backend;
    std::string missing;
    if (command->takes_backend) {
      auto found = application.state().get<desktop::Backend>(kBackendState);
      // A failed lookup isn't answered here. Its text travels with the task, and run_task turns it
      // into the rejection.
      if (found) backend = std::move(*found); else missing = std::move(found.error());
    }
    // The call, with its reply, is moved into the task and must not be used after this. desktop is
    // copied, because the handler needs it again for the next call.
    boost::asio::co_spawn(desktop.executor, run_task(*command, std::move(backend), std::move(missing), std::move(call), desktop),
                          boost::asio::detached);
    return true;
  };
}

}  // namespace app::commands
