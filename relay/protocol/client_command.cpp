/*
 * Maps command names to kinds and back, and reads a client's message into a ClientCommand. Both
 * directions rest on one table in which a name's position equals its enum value.
 * read_client_command leaves the parsing to core::read, which uses the Reader at the end for the
 * "type" member; a string that names no kind becomes `unknown` there, so the caller has to handle
 * that kind itself.
 */
#include "relay/protocol/client_command.hpp"

#include <algorithm>
#include <array>

namespace relay {
namespace {

// Indexed by CommandKind, `unknown` left out.
constexpr std::array<std::string_view, 44> kCommandNames{
    "subscribe",
    "subscribe_transcript",
    "unsubscribe_transcript",
    "list_windows",
    "preview_window",
    "create_window_reference",
    "request_window_accessibility",
    "discover_model_endpoint",
    "save_model_endpoint",
    "opencode_status",
    "opencode_connect",
    "opencode_set_models",
    "opencode_disconnect",
    "get_session_stats",
    "get_agent_state",
    "get_commands",
    "list_directories",
    "create_session",
    "fork_session",
    "prompt",
    "prompt_with_documents",
    "abort",
    "compact",
    "run_slash_command",
    "extension_ui_response",
    "set_model",
    "set_thinking",
    "set_chat_state",
    "set_project_hidden",
    "mcp_servers",
    "mcp_set_enabled",
    "mcp_set_tools",
    "mcp_set_access",
    "mcp_add",
    "mcp_remove",
    "mcp_catalog",
    "gmail_set_client",
    "mcp_login",
    "mcp_logout",
    "mcp_reconnect",
    "mcp_complete_login",
    "mcp_cancel_login",
    "set_sidebar_state",
    "transcript_image",
};
// `unknown` comes last and so has the value 44, the table's size. This checks the size only: names
// in another order than the enum would compile and give the wrong kinds, so a new kind goes at the
// same place in both.
static_assert(kCommandNames.size() == static_cast<std::size_t>(CommandKind::unknown));

CommandKind kind_named(std::string_view name) {
  const auto found = std::find(kCommandNames.begin(), kCommandNames.end(), name);
  // The offset is the enum value: "unsubscribe_transcript" is at 2 in both lists, and a miss gives
  // end(), offset 44.
  return static_cast<CommandKind>(found - kCommandNames.begin());  // `unknown` when not found
}

}  // namespace

std::string_view command_kind_name(CommandKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  // The bound keeps `unknown` from reading one past the end of the table.
  return index < kCommandNames.size() ? kCommandNames[index] : std::string_view();
}

core::read::Result<ClientCommand> read_client_command(std::string_view text) {
  return core::read::from_text<ClientCommand>(text);
}

}  // namespace relay

namespace core::read {

Result<relay::CommandKind> Reader<relay::CommandKind>::read(Input& input) {
  // peek() only tells the kind of the value, so either branch below still reads it from its start.
  if (TRY(input.peek()) == Kind::string) return relay::kind_named(TRY(input.read_string()));
  // The one-member object form of a name, or the reading error for any other value.
  const std::vector<std::string_view> names(relay::kCommandNames.begin(), relay::kCommandNames.end());
  // The index counts within `names`, which is copied in table order, so the cast gives the
  // matching kind.
  return static_cast<relay::CommandKind>(TRY(read_variant(input, names)));
}

}  // namespace core::read
