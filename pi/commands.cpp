/*
 * Builds the JSON commands sent to the agent and reads its slash command list back. Each builder
 * starts from `typed`, which sets the "type" member, and adds its own members; optional ones are
 * left out rather than sent empty. In the other direction, `slash_commands_from_rpc` walks the
 * reply and hands each entry to `read_slash_command`, which either yields a complete command or
 * drops the entry. Nothing here keeps state.
 */
#include "pi/commands.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text/lowercase.hpp"
#include "base/text/white_space.hpp"

namespace pi::commands {

namespace {

nlohmann::json typed(std::string_view type) {
  return nlohmann::json{{"type", type}};
}

bool known_source(const std::string& source) {
  return source == "extension" || source == "prompt" || source == "skill";
}

// Source and name are required, and a missing or mistyped one drops the entry. The description is
// optional: a missing, non-string or blank one is replaced below.
std::optional<core::protocol::SlashCommand> read_slash_command(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto source = entry.find("source");
  if (source == entry.end() || !source->is_string() || !known_source(source->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  const auto name = entry.find("name");
  if (name == entry.end() || !name->is_string() ||
      !core::protocol::valid_slash_command_name(name->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  const auto description = entry.find("description");
  std::string text;
  if (description != entry.end() && description->is_string()) {
    text = base::text::trim_white_space(description->get_ref<const std::string&>());
  }
  const std::string& source_text = source->get_ref<const std::string&>();
  // Tested after trimming, so a description of "  " from a skill becomes "Pi skill command".
  if (text.empty()) text = fmt::format("Pi {} command", source_text);
  // The name was validated as sent and is lowercased only here, so two entries that differ in case
  // alone both come out under the same name.
  return core::protocol::SlashCommand{
      .name = base::text::lowercase(name->get_ref<const std::string&>()),
      .description = std::move(text),
      .source = source_text,
      .accepts_arguments = true,
      .argument_hint = {},
  };
}

}  // namespace

UiAnswer UiAnswer::from_parts(bool cancelled, std::optional<bool> confirmed, std::string value) {
  if (cancelled) return {Cancelled{}};
  // Tests whether an answer was given, not what it was: a given `false` becomes Confirmed{false}
  // and does not fall through to the text.
  if (confirmed) return {Confirmed{*confirmed}};
  return {Value{std::move(value)}};
}

nlohmann::json prompt(const std::string& message, const std::vector<nlohmann::json>& images,
                      const std::string& streaming_behavior) {
  auto command = typed("prompt");
  command["message"] = message;
  if (!images.empty()) command["images"] = images;
  // Any other text, the empty one included, is dropped silently and the prompt still goes out.
  if (streaming_behavior == "followUp" || streaming_behavior == "steer") {
    command["streamingBehavior"] = streaming_behavior;
  }
  return command;
}

nlohmann::json compact(const std::string& custom_instructions) {
  auto command = typed("compact");
  const std::string_view trimmed = base::text::trim_white_space(custom_instructions);
  if (!trimmed.empty()) command["customInstructions"] = trimmed;
  return command;
}

nlohmann::json extension_ui_response(const std::string& request_id, const UiAnswer& answer) {
  auto command = typed("extension_ui_response");
  command["id"] = request_id;
  // Exactly one of "cancelled", "confirmed" and "value" is sent. The last branch may use
  // `std::get` without a check because the other two alternatives are ruled out by then.
  if (std::holds_alternative<UiAnswer::Cancelled>(answer.form)) {
    command["cancelled"] = true;
  } else if (const auto* confirmed = std::get_if<UiAnswer::Confirmed>(&answer.form)) {
    command["confirmed"] = confirmed->yes;
  } else {
    command["value"] = std::get<UiAnswer::Value>(answer.form).text;
  }
  return command;
}

nlohmann::json set_thinking_level(const std::string& level) {
  auto command = typed("set_thinking_level");
  command["level"] = level;
  return command;
}

nlohmann::json set_model(const std::string& provider, const std::string& model_id) {
  auto command = typed("set_model");
  command["provider"] = provider;
  command["modelId"] = model_id;
  return command;
}

nlohmann::json abort() { return typed("abort"); }

nlohmann::json get_state() { return typed("get_state"); }

nlohmann::json get_available_thinking_levels() { return typed("get_available_thinking_levels"); }

std::vector<core::protocol::SlashCommand> slash_commands_from_rpc(const nlohmann::json& reply) {
  std::vector<core::protocol::SlashCommand> commands;
  const nlohmann::json::json_pointer at("/data/commands");
  // `at` throws on a missing path, so `contains` has to come first; a reply without the list gives
  // an empty result, not an error.
  if (!reply.contains(at)) return commands;
  const auto& entries = reply.at(at);
  if (!entries.is_array()) return commands;
  for (const auto& entry : entries) {
    // One bad entry costs only itself; the rest of the list is still read.
    if (auto command = read_slash_command(entry)) commands.push_back(std::move(*command));
  }
  return commands;
}

}  // namespace pi::commands
