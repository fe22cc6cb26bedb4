/*
 * Finds a command's argument by key and words its failures; arguments that aren't a JSON object
 * are treated as lacking every key.
 */
#include "app/commands/arguments.hpp"

namespace app::commands {

const nlohmann::json* Arguments::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  const auto found = object_.find(key);
  return found == object_.end() ? nullptr : &*found;
}

std::string Arguments::error(std::string_view key, const std::string& reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
}

}  // namespace app::commands
