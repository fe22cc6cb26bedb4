#pragma once
// One desktop command as the dispatcher runs it: its name, whether its body runs at once (on the main
// thread, before the dispatcher returns) or as a task on the desktop's shared runtime, the arguments it
// reads (checked, in this order, before the body runs), whether it takes the coding service's `Backend`
// from the shell's managed state, and its body. Bodies answer JSON text (records keep their members'
// order) or one failure text.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/commands/arguments.hpp"
#include "app/commands/settings.hpp"
#include "app/commands/timings.hpp"
#include "app/shell/app_handle.hpp"
#include "mac/gui/application.hpp"
#include "mac/hud/hud_panels.hpp"

namespace app::desktop {
class Backend;
}

namespace app::commands {

using Answer = std::expected<std::string, std::string>;

// The value written as compact JSON.
Answer json_answer(const nlohmann::json& value);

// What command bodies may take besides their arguments; made once, when the application is assembled.
struct Desktop {
  mac::gui::ApplicationRef application;
  shell::SharedAppHandle app;
  boost::asio::any_io_executor executor;  // the shared task runtime
  std::shared_ptr<const Settings> settings = std::make_shared<const Settings>();
  Timings timings{};
  std::shared_ptr<mac::hud::HudPanels> hud{};
};

struct AtOnce {
  const Arguments& arguments;
  mac::gui::Application& application;
  mac::gui::Window* window;  // the calling window; null when it is no longer open
  const Desktop& desktop;
};

struct Task {
  Arguments arguments;
  std::shared_ptr<desktop::Backend> backend;  // set for commands that take it
  Desktop desktop;
  std::string window;  // the calling window's label
};

using AtOnceBody = Answer (*)(AtOnce& call);
using TaskBody = boost::asio::awaitable<Answer> (*)(Task call);

enum class ArgumentKind { text, count, texts, hud_request };

struct ArgumentSpec {
  std::string_view key;
  ArgumentKind kind;
};

struct Command {
  std::string_view name;
  std::vector<ArgumentSpec> arguments;
  bool takes_backend = false;
  AtOnceBody at_once = nullptr;  // one of the two, by how the command runs
  TaskBody task = nullptr;
  bool runs_at_once = false;
};

// The 25 commands of the desktop window.
const std::vector<Command>& command_table();
const Command* find_command(std::string_view name);

// Checks that the argument has its kind; the failure is the argument error the page receives.
std::expected<void, std::string> check_argument(const Arguments& arguments, const ArgumentSpec& spec);

}  // namespace app::commands
