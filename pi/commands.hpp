#pragma once
// The Pi agent's commands, built here so that nothing else spells the agent's RPC format: one JSON
// object per command, named by its "type". Objects are built member by member, so written as text
// their members come out sorted by key.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/slash_command.hpp"

namespace pi::commands {

// The user's answer to an extension's question (select, confirm, input or editor).
struct UiAnswer {
  struct Cancelled {
    bool operator==(const Cancelled&) const = default;
  };
  struct Confirmed {
    bool yes = false;
    bool operator==(const Confirmed&) const = default;
  };
  struct Value {
    std::string text;
    bool operator==(const Value&) const = default;
  };

  std::variant<Cancelled, Confirmed, Value> form;
  bool operator==(const UiAnswer&) const = default;

  // A cancel wins over everything, then a given yes or no; otherwise the text, even an empty one.
  static UiAnswer from_parts(bool cancelled, std::optional<bool> confirmed, std::string value);
};

// "streamingBehavior" is sent only when it is exactly "followUp" or "steer"; "images" only when there
// are some.
nlohmann::json prompt(const std::string& message, const std::vector<nlohmann::json>& images,
                      const std::string& streaming_behavior);
// The instructions are trimmed, and left out when nothing remains.
nlohmann::json compact(const std::string& custom_instructions);
nlohmann::json extension_ui_response(const std::string& request_id, const UiAnswer& answer);
nlohmann::json set_thinking_level(const std::string& level);
nlohmann::json set_model(const std::string& provider, const std::string& model_id);
nlohmann::json abort();
nlohmann::json get_state();
nlohmann::json get_available_thinking_levels();

// The slash commands of a wrapped "session.commands" answer ({"data": {"commands": [...]}}), in its
// order. Entries of an unknown source or with a name that is not a valid command name are dropped.
std::vector<core::protocol::SlashCommand> slash_commands_from_rpc(const nlohmann::json& reply);

}  // namespace pi::commands
