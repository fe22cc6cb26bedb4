#pragma once
// The one message a /ws client sends: a command whose "type" names one of 44 kinds, with the arguments
// of every kind flattened beside it. Each command takes from the record the members it needs.
// The record carries secrets (apiKey, the endpoint's key): never log a command or its text whole.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mcp.hpp"
#include "core/models.hpp"
#include "core/project.hpp"
#include "core/protocol.hpp"
#include "core/read.hpp"

namespace relay {

// In variant order; `unknown` stands for any "type" text that is not exactly one of the 44 names.
enum class CommandKind {
  subscribe,
  subscribe_transcript,
  unsubscribe_transcript,
  list_windows,
  preview_window,
  create_window_reference,
  request_window_accessibility,
  discover_model_endpoint,
  save_model_endpoint,
  opencode_status,
  opencode_connect,
  opencode_set_models,
  opencode_disconnect,
  get_session_stats,
  get_agent_state,
  get_commands,
  list_directories,
  create_session,
  fork_session,
  prompt,
  prompt_with_documents,
  abort,
  compact,
  run_slash_command,
  extension_ui_response,
  set_model,
  set_thinking,
  set_chat_state,
  set_project_hidden,
  mcp_servers,
  mcp_set_enabled,
  mcp_set_tools,
  mcp_set_access,
  mcp_add,
  mcp_remove,
  mcp_catalog,
  gmail_set_client,
  mcp_login,
  mcp_logout,
  mcp_reconnect,
  mcp_complete_login,
  mcp_cancel_login,
  set_sidebar_state,
  transcript_image,
  unknown,
};

// The wire name of a kind; the empty text for `unknown`.
std::string_view command_kind_name(CommandKind kind);

// The access of one MCP tool. Unlike core::mcp::ApprovalMode it has no "ask_writes".
enum class ToolAccess { allow, ask, off };

struct ClientCommand {
  CommandKind type = CommandKind::unknown;
  std::string request_id;  // carried back unchanged in the command's "response"
  std::string session_id;
  std::string message;
  std::string custom_instructions;
  std::vector<core::protocol::RelayImage> images;
  std::vector<core::protocol::RelayDocument> documents;
  std::string streaming_behavior;
  std::string provider;
  std::string model_id;
  std::string thinking;
  std::string cwd;
  std::string name;
  std::string entry_id;
  std::string redirect_url;
  std::string project_path;
  std::optional<bool> pinned;
  std::optional<bool> archived;
  std::optional<bool> hidden;
  std::string command_name;
  std::string command_arguments;
  std::string ui_request_id;
  std::string image_ref;
  std::string value;
  std::optional<bool> confirmed;
  bool cancelled = false;
  std::string endpoint;
  std::string api_key;
  std::vector<core::models::DiscoveredModel> models;
  std::vector<std::string> providers;
  std::vector<std::string> model_ids;
  bool all_models = false;
  bool from_open_code_app = false;
  bool refresh = false;
  std::optional<bool> enabled;
  std::optional<bool> new_tools;
  std::map<std::string, std::optional<bool>> tools;
  std::map<std::string, std::optional<ToolAccess>> access;
  std::optional<core::mcp::ApprovalMode> new_tools_access;
  std::string connector;
  std::string transport;
  std::string client_id;
  std::uint32_t window_id = 0;
  std::vector<std::string> window_references;
  std::optional<core::protocol::DocumentViewing> document_viewing;
  bool request_permission = false;
  std::optional<core::project::SidebarState> sidebar_state;
};

// The text of one /ws message.
core::read::Result<ClientCommand> read_client_command(std::string_view text);

}  // namespace relay

namespace core::read {

// Any string reads: one that names no kind gives `unknown`.
template <>
struct Reader<relay::CommandKind> {
  static Result<relay::CommandKind> read(Input& input);
};

template <>
struct EnumTraits<relay::ToolAccess> {
  static constexpr std::array variants{
      std::pair{std::string_view("allow"), relay::ToolAccess::allow},
      std::pair{std::string_view("ask"), relay::ToolAccess::ask},
      std::pair{std::string_view("off"), relay::ToolAccess::off},
  };
};

template <>
struct RecordTraits<relay::ClientCommand> {
  using C = relay::ClientCommand;
  static constexpr std::string_view name = "ClientCommand";
  static constexpr auto members = std::tuple{
      required("type", &C::type),
      defaulted("requestId", &C::request_id),
      defaulted("sessionId", &C::session_id),
      defaulted("message", &C::message),
      defaulted("customInstructions", &C::custom_instructions),
      defaulted("images", &C::images),
      defaulted("documents", &C::documents),
      defaulted("streamingBehavior", &C::streaming_behavior),
      defaulted("provider", &C::provider),
      defaulted("modelId", &C::model_id),
      defaulted("thinking", &C::thinking),
      defaulted("cwd", &C::cwd),
      defaulted("name", &C::name),
      defaulted("entryId", &C::entry_id),
      defaulted("redirect_url", &C::redirect_url),
      defaulted("projectPath", &C::project_path),
      optional("pinned", &C::pinned),
      optional("archived", &C::archived),
      optional("hidden", &C::hidden),
      defaulted("commandName", &C::command_name),
      defaulted("commandArguments", &C::command_arguments),
      defaulted("uiRequestId", &C::ui_request_id),
      defaulted("imageRef", &C::image_ref),
      defaulted("value", &C::value),
      optional("confirmed", &C::confirmed),
      defaulted("cancelled", &C::cancelled),
      defaulted("endpoint", &C::endpoint),
      defaulted("apiKey", &C::api_key),
      defaulted("models", &C::models),
      defaulted("providers", &C::providers),
      defaulted("modelIds", &C::model_ids),
      defaulted("allModels", &C::all_models),
      defaulted("fromOpenCodeApp", &C::from_open_code_app),
      defaulted("refresh", &C::refresh),
      optional("enabled", &C::enabled),
      optional("newTools", &C::new_tools),
      defaulted("tools", &C::tools),
      defaulted("access", &C::access),
      optional("newToolsAccess", &C::new_tools_access),
      defaulted("connector", &C::connector),
      defaulted("transport", &C::transport),
      defaulted("clientId", &C::client_id),
      defaulted("windowId", &C::window_id),
      defaulted("windowReferences", &C::window_references),
      optional("documentViewing", &C::document_viewing),
      defaulted("requestPermission", &C::request_permission),
      optional("sidebarState", &C::sidebar_state),
  };
};

}  // namespace core::read
