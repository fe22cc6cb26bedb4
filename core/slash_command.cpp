/*
 * Writes slash commands as a JSON array and checks command names byte by byte.
 */
#include "core/slash_command.hpp"

#include <nlohmann/json.hpp>

namespace core::protocol {
namespace {

constexpr std::size_t kMaxNameLength = 128;

// Fixed ranges do not depend on the locale, and a byte of a multi-byte character falls outside
// them whether char is signed or not.
bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

nlohmann::json SlashCommand::serialize_list(const std::vector<SlashCommand>& commands) {
  // No commands give [], not null.
  auto list = nlohmann::json::array();
  for (const auto& command : commands) {
    nlohmann::json object{{"name", command.name},
                          {"description", command.description},
                          {"source", command.source},
                          {"acceptsArguments", command.accepts_arguments}};
    if (!command.argument_hint.empty()) object["argumentHint"] = command.argument_hint;
    list.push_back(std::move(object));
  }
  return list;
}

// Only ASCII is allowed, so counting bytes counts the characters of every name that can be valid.
bool valid_slash_command_name(std::string_view name) {
  // The empty test has to come before front(), which is undefined on an empty view.
  if (name.empty() || name.size() > kMaxNameLength || !ascii_letter(name.front())) return false;
  // The first character has passed already: "a:b-1" is valid, "1a" was refused above.
  for (const char c : name.substr(1)) {
    if (!ascii_letter(c) && !ascii_digit(c) && c != '-' && c != '_' && c != ':') return false;
  }
  return true;
}

}  // namespace core::protocol
