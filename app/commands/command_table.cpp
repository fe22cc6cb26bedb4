/*
 * Holds the table of desktop commands and the lookups the dispatcher makes in it. Each row ties a
 * name to its argument keys and kinds, its need for the backend and its body. Two small builders
 * fill the rows so that the body pointer and the runs_at_once flag agree. For a call, the
 * dispatcher finds the row, has check_argument try each listed argument, and then runs the body
 * the row points to.
 */
#include "app/commands/command.hpp"

#include "app/commands/chrome_setup.hpp"
#include "app/commands/files.hpp"
#include "app/commands/hud_commands.hpp"
#include "app/commands/link_window.hpp"
#include "app/commands/service_commands.hpp"
#include "app/commands/terminal.hpp"
#include "app/commands/update_commands.hpp"
#include "app/commands/window_background.hpp"
#include "app/hud/records.hpp"

namespace app::commands {
namespace {

using Kind = ArgumentKind;

// Only at_once is set, and task stays null. The dispatcher chooses by runs_at_once without testing
// the pointers, so the flag and the body must be set together.
Command at_once(std::string_view name, std::vector<ArgumentSpec> arguments, AtOnceBody body, bool backend = false) {
  return {.name = name, .arguments = std::move(arguments), .takes_backend = backend, .at_once = body, .runs_at_once = true};
}

// runs_at_once keeps its default of false, which sends the command to the shared runtime.
Command task(std::string_view name, std::vector<ArgumentSpec> arguments, TaskBody body, bool backend) {
  return {.name = name, .arguments = std::move(arguments), .takes_backend = backend, .task = body};
}

std::vector<Command> make_table() {
  // Keys are matched exactly as spelled, so machineId and machineid differ. The order within a row
  // decides which failure is reported when several arguments are bad: for rename_machine a bad
  // machineId hides a bad name.
  return {
      task("bootstrap", {}, &bootstrap, true),
      task("machine_group", {}, &machine_group, true),
      task("create_machine_group", {}, &create_machine_group, true),
      task("join_machine_group", {{"code", Kind::text}}, &join_machine_group, true),
      task("remove_machine", {{"machineId", Kind::text}}, &remove_machine, true),
      task("rename_machine", {{"machineId", Kind::text}, {"name", Kind::text}}, &rename_machine, true),
      task("rotate_machine_key", {}, &rotate_machine_key, true),
      task("account_status", {}, &account_status, true),
      task("account_sign_in", {{"email", Kind::text}, {"password", Kind::text}}, &account_sign_in, true),
      task("account_register", {{"email", Kind::text}, {"password", Kind::text}}, &account_register, true),
      task("account_sign_out", {}, &account_sign_out, true),
      task("account_sync", {}, &account_sync, true),
      task("account_restore", {}, &account_restore, true),
      task("check_update", {}, &check_update, false),
      task("install_update", {}, &install_update, true),
      task("open_hud", {{"request", Kind::hud_request}}, &open_hud, true),
      at_once("close_hud", {{"machineId", Kind::text}, {"sessionId", Kind::text}}, &close_hud),
      at_once("hud_windows", {}, &hud_windows),
      task("choose_directory", {{"current", Kind::text}}, &choose_directory, false),
      task("choose_attachments", {{"room", Kind::count}, {"remaining", Kind::count}}, &choose_attachments, false),
      at_once("read_dropped_images", {{"paths", Kind::texts}}, &read_dropped_images),
      task("open_terminal", {{"machineId", Kind::text}, {"sessionId", Kind::text}}, &open_terminal, true),
      task("setup_chrome", {}, &setup_chrome, false),
      task("open_link_window", {{"url", Kind::text}}, &open_link_window, true),
      at_once("set_window_background", {{"theme", Kind::text}}, &set_window_background),
  };
}

}  // namespace

Answer json_answer(const nlohmann::json& value) {
  // An indent of -1 gives one compact line. The replace handler writes a replacement character for
  // invalid UTF-8, where the default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const std::vector<Command>& command_table() {
  // The table is built on the first call and then never changes. Pointers from find_command
  // therefore stay valid while tasks run, and run_task relies on that by holding its command by
  // reference.
  static const std::vector<Command> table = make_table();
  return table;
}

// The match is exact and case-sensitive, and an unknown name gives null.
const Command* find_command(std::string_view name) {
  for (const auto& command : command_table()) {
    if (command.name.size() == name.size() && command.name == name) return &command;
  }
  return nullptr;
}

// The value is read in full and then dropped, so this only proves that it can be read. A body that
// needs the value reads it again.
std::expected<void, std::string> check_argument(const Arguments& arguments, const ArgumentSpec& spec) {
  // Each kind reads a different type, so the lambda is generic and keeps nothing but the error.
  const auto checked = [&](auto read) -> std::expected<void, std::string> {
    if (!read) return std::unexpected(std::move(read.error()));
    return {};
  };
  switch (spec.kind) {
    case ArgumentKind::text: return checked(arguments.read<std::string>(spec.key));
    case ArgumentKind::count: return checked(arguments.read<std::uint64_t>(spec.key));
    case ArgumentKind::texts: return checked(arguments.read<std::vector<std::string>>(spec.key));
    case ArgumentKind::hud_request: return checked(arguments.read<hud::HudOpenRequestRecord>(spec.key));
  }
  // Reached only by a value outside the enumeration, since each named kind returns above.
  return {};
}

}  // namespace app::commands
