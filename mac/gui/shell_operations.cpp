/*
 * Answers a page's call to one of the shell's operations by comparing its name with the known
 * ones, and settles the reply once on every path. The three app names read from AppInfo; opening
 * an address goes through the Opener.
 */
#include "mac/gui/shell_operations.hpp"

#include "mac/gui/application.hpp"
#include "mac/gui/grant.hpp"

namespace mac::gui {

bool is_shell_operation(std::string_view name) { return name.starts_with("shell:"); }

void answer_shell_operation(const CommandCall& call, const AppInfo& info, Opener& opener) {
  const std::string_view name = call.name;
  if (name == "shell:app.name") return call.reply.resolve(info.name);
  if (name == "shell:app.version") return call.reply.resolve(info.version);
  if (name == "shell:app.identifier") return call.reply.resolve(info.identifier);
  if (name == "shell:opener.open_url") {
    const auto url = call.arguments.is_object() ? call.arguments.find("url") : call.arguments.end();
    // The order matters: the value must exist and be a string before get reads it. Arguments that
    // are no object take the same refusal.
    if (url == call.arguments.end() || !url->is_string() || !openable_url(url->get<std::string>())) {
      return call.reply.reject(kNotAllowed);
    }
    auto opened = opener.open_url(url->get<std::string>());
    return opened ? call.reply.resolve(nullptr) : call.reply.reject(opened.error());
  }
  call.reply.reject(kNotAllowed);
}

}  // namespace mac::gui
