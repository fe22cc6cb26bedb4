#pragma once
// Slash commands that a chat offers its user, and the rule for their names.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace core::protocol {

struct SlashCommand {
  std::string name;
  std::string description;
  std::string source;  // "extension", "prompt" or "skill"
  bool accepts_arguments = false;
  std::string argument_hint;

  // An array of objects with "name", "description", "source", "acceptsArguments", and "argumentHint"
  // only when it is not empty. Placed in a message, each object's members come out sorted by key.
  static nlohmann::json serialize_list(const std::vector<SlashCommand>& commands);
};

// 1 to 128 characters: an ASCII letter first, then ASCII letters, digits, "-", "_" or ":".
bool valid_slash_command_name(std::string_view name);

}  // namespace core::protocol
