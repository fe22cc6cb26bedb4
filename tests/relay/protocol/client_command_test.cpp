#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json/write.hpp"
#include "relay/protocol/client_command.hpp"

using relay::ClientCommand;
using relay::CommandKind;

namespace {

// The command written back with its wire keys, members at their defaults or absent left out: what a
// reading kept, member by member.
nlohmann::json fields(const ClientCommand& c) {
  nlohmann::json out{{"type", relay::command_kind_name(c.type)}};
  auto text = [&](const char* key, const std::string& value) {
    if (!value.empty()) out[key] = value;
  };
  auto flag = [&](const char* key, bool value) {
    if (value) out[key] = true;
  };
  auto maybe = [&](const char* key, const std::optional<bool>& value) {
    if (value) out[key] = *value;
  };
  auto texts = [&](const char* key, const std::vector<std::string>& value) {
    if (!value.empty()) out[key] = value;
  };
  text("requestId", c.request_id);
  text("sessionId", c.session_id);
  text("message", c.message);
  text("customInstructions", c.custom_instructions);
  for (const auto& image : c.images) {
    out["images"].push_back({{"type", image.type}, {"data", image.data}, {"mimeType", image.mime_type},
                             {"name", image.name}, {"preview", image.preview}});
  }
  for (const auto& document : c.documents) out["documents"].push_back({{"name", document.name}, {"data", document.data}});
  text("streamingBehavior", c.streaming_behavior);
  text("provider", c.provider);
  text("modelId", c.model_id);
  text("thinking", c.thinking);
  text("cwd", c.cwd);
  text("name", c.name);
  text("entryId", c.entry_id);
  text("redirect_url", c.redirect_url);
  text("projectPath", c.project_path);
  maybe("pinned", c.pinned);
  maybe("archived", c.archived);
  maybe("hidden", c.hidden);
  text("commandName", c.command_name);
  text("commandArguments", c.command_arguments);
  text("uiRequestId", c.ui_request_id);
  text("imageRef", c.image_ref);
  text("value", c.value);
  maybe("confirmed", c.confirmed);
  flag("cancelled", c.cancelled);
  text("endpoint", c.endpoint);
  text("apiKey", c.api_key);
  for (const auto& model : c.models) out["models"].push_back(core::models::to_value(model));
  texts("providers", c.providers);
  texts("modelIds", c.model_ids);
  flag("allModels", c.all_models);
  flag("fromOpenCodeApp", c.from_open_code_app);
  flag("refresh", c.refresh);
  maybe("enabled", c.enabled);
  maybe("newTools", c.new_tools);
  for (const auto& [tool, enabled] : c.tools) out["tools"][tool] = enabled ? nlohmann::json(*enabled) : nlohmann::json();
  for (const auto& [tool, access] : c.access) {
    const char* names[] = {"allow", "ask", "off"};
    out["access"][tool] = access ? nlohmann::json(names[static_cast<int>(*access)]) : nlohmann::json();
  }
  if (c.new_tools_access) out["newToolsAccess"] = core::mcp::name(*c.new_tools_access);
  text("connector", c.connector);
  text("transport", c.transport);
  text("clientId", c.client_id);
  if (c.window_id != 0) out["windowId"] = c.window_id;
  texts("windowReferences", c.window_references);
  if (c.document_viewing) {
    out["documentViewing"] = {{"path", c.document_viewing->path}, {"selection", c.document_viewing->selection}};
  }
  flag("requestPermission", c.request_permission);
  if (c.sidebar_state) out["sidebarState"] = core::project::to_value(*c.sidebar_state);
  return out;
}

}  // namespace

// Each row is one command as a client sends it; what is read back must be exactly its members.
TEST(ClientCommand, ReadsEveryKindWithItsArguments) {
  const std::vector<std::string> messages = {
      R"({"type":"subscribe","requestId":"1","sessionId":"s1","windowReferences":["s2","s3"]})",
      R"({"type":"subscribe_transcript","requestId":"2","sessionId":"s1"})",
      R"({"type":"unsubscribe_transcript","requestId":"3","sessionId":"s1"})",
      R"({"type":"list_windows","requestId":"4","requestPermission":true})",
      R"({"type":"preview_window","requestId":"5","windowId":4294967295})",
      R"({"type":"create_window_reference","requestId":"6","sessionId":"s1","windowId":77})",
      R"({"type":"request_window_accessibility","requestId":"7"})",
      R"({"type":"discover_model_endpoint","requestId":"8","endpoint":"http://127.0.0.1:9000/v1","apiKey":"k-1"})",
      R"({"type":"save_model_endpoint","requestId":"9","endpoint":"http://127.0.0.1:9000/v1","apiKey":"k-1",)"
      R"("models":[{"id":"m1","name":"Model One","reasoning":true,"input":["text","image"],"contextWindow":128000}]})",
      R"({"type":"opencode_status","requestId":"10"})",
      R"({"type":"opencode_connect","requestId":"11","apiKey":"oc","providers":["anthropic","openai"],"fromOpenCodeApp":true})",
      R"({"type":"opencode_set_models","requestId":"12","provider":"openai","modelIds":["a","b"],"allModels":true})",
      R"({"type":"opencode_disconnect","requestId":"13"})",
      R"({"type":"get_session_stats","requestId":"14","sessionId":"s1"})",
      R"({"type":"get_agent_state","requestId":"15","sessionId":"s1"})",
      R"({"type":"get_commands","requestId":"16","sessionId":"s1"})",
      R"({"type":"list_directories","requestId":"17","cwd":"/Users/me/src"})",
      R"({"type":"create_session","requestId":"18","cwd":"/Users/me/src","provider":"p","modelId":"m","thinking":"high"})",
      R"({"type":"fork_session","requestId":"19","sessionId":"s1","entryId":"e42"})",
      R"({"type":"prompt","requestId":"20","sessionId":"s1","message":"look","streamingBehavior":"steer",)"
      R"("images":[{"type":"image","data":"iVBORw0=","mimeType":"image/png","name":"a.png","preview":"p"}],)"
      R"("documentViewing":{"path":"plan.md","selection":"step 2"}})",
      R"({"type":"prompt_with_documents","requestId":"21","sessionId":"s1","message":"read",)"
      R"("documents":[{"name":"spec.pdf","data":"JVBERi0="}]})",
      R"({"type":"abort","requestId":"22","sessionId":"s1"})",
      R"({"type":"compact","requestId":"23","sessionId":"s1","customInstructions":"keep the plan"})",
      R"({"type":"run_slash_command","requestId":"24","sessionId":"s1","commandName":"review","commandArguments":"--fast"})",
      R"({"type":"extension_ui_response","requestId":"25","sessionId":"s1","uiRequestId":"u1","value":"yes",)"
      R"("confirmed":false,"cancelled":true})",
      R"({"type":"set_model","requestId":"26","sessionId":"s1","provider":"anthropic","modelId":"m2"})",
      R"({"type":"set_thinking","requestId":"27","sessionId":"s1","thinking":"minimal"})",
      R"({"type":"set_chat_state","requestId":"28","sessionId":"s1","pinned":true,"archived":false})",
      R"({"type":"set_project_hidden","requestId":"29","projectPath":"/Users/me/src","hidden":true})",
      R"({"type":"mcp_servers","requestId":"30","refresh":true})",
      R"({"type":"mcp_set_enabled","requestId":"31","name":"gmail","enabled":false})",
      R"({"type":"mcp_set_tools","requestId":"32","name":"gmail","newTools":true,"tools":{"send":false,"read":true,"x":null}})",
      R"({"type":"mcp_set_access","requestId":"33","name":"gmail","access":{"send":"ask","read":"allow","del":"off","n":null},)"
      R"("newToolsAccess":"ask_writes"})",
      R"({"type":"mcp_add","requestId":"34","connector":"custom","name":"Local","transport":"npx my-server"})",
      R"({"type":"mcp_remove","requestId":"35","name":"local"})",
      R"({"type":"mcp_catalog","requestId":"36"})",
      R"({"type":"gmail_set_client","requestId":"37","clientId":"abc.apps.example","apiKey":"secret"})",
      R"({"type":"mcp_login","requestId":"38","name":"gmail"})",
      R"({"type":"mcp_logout","requestId":"39","name":"gmail"})",
      R"({"type":"mcp_reconnect","requestId":"40","name":"gmail"})",
      R"({"type":"mcp_complete_login","requestId":"41","name":"gmail","redirect_url":"http://127.0.0.1:1/cb?code=x"})",
      R"({"type":"mcp_cancel_login","requestId":"42","name":"gmail"})",
      R"({"type":"set_sidebar_state","requestId":"43","sidebarState":{"layout":{"open":["a"]},"unread":{"s1":2}}})",
      R"({"type":"transcript_image","requestId":"44","sessionId":"s1","imageRef":"img-3"})",
  };
  ASSERT_EQ(messages.size(), 44u);
  for (std::size_t kind = 0; kind < messages.size(); ++kind) {
    SCOPED_TRACE(messages[kind]);
    const auto command = relay::read_client_command(messages[kind]);
    ASSERT_TRUE(command.has_value()) << command.error().message;
    EXPECT_EQ(static_cast<std::size_t>(command->type), kind);
    EXPECT_EQ(fields(*command), nlohmann::json::parse(messages[kind]));
  }
}

TEST(ClientCommand, AMinimalPromptTakesEveryDefault) {
  const auto command = relay::read_client_command(R"({"type":"prompt","requestId":"r","sessionId":"s","message":"hi"})");
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->type, CommandKind::prompt);
  EXPECT_EQ(command->cwd, "");
  EXPECT_TRUE(command->images.empty());
  EXPECT_TRUE(command->tools.empty());
  EXPECT_FALSE(command->pinned.has_value());
  EXPECT_FALSE(command->sidebar_state.has_value());
  EXPECT_FALSE(command->cancelled);
  EXPECT_FALSE(command->request_permission);
  EXPECT_EQ(command->window_id, 0u);
  EXPECT_EQ(fields(*command), nlohmann::json::parse(R"({"type":"prompt","requestId":"r","sessionId":"s","message":"hi"})"));
}

TEST(ClientCommand, ReadsOddButValidMessages) {
  struct Case {
    std::string text;
    std::string fields;
  };
  const std::vector<Case> cases = {
      {R"({"type":"Prompt","requestId":"r"})", R"({"type":"","requestId":"r"})"},
      {R"({"type":"no_such_command"})", R"({"type":""})"},
      {R"({"type":""})", R"({"type":""})"},
      {R"({"type":"pro\u006dpt"})", R"({"type":"prompt"})"},
      {R"({"type":{"abort":null}})", R"({"type":"abort"})"},
      {R"({"requestId":"r","extra":{"deep":[1,2,{"x":null}]},"n":-1.5,"type":"abort"})", R"({"type":"abort","requestId":"r"})"},
      {R"({"type":"set_chat_state","pinned":null,"confirmed":null,"newToolsAccess":null,"sidebarState":null})",
       R"({"type":"set_chat_state"})"},
      {R"({"type":"set_model","tools":{"a":true,"a":false}})", R"({"type":"set_model","tools":{"a":false}})"},
      {R"(["compact"])", R"({"type":"compact"})"},
      {R"(["prompt","r1","s1","hello"])", R"({"type":"prompt","requestId":"r1","sessionId":"s1","message":"hello"})"},
      {" \n{\"type\":\"abort\"}\t ", R"({"type":"abort"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto command = relay::read_client_command(c.text);
    ASSERT_TRUE(command.has_value()) << command.error().message;
    EXPECT_EQ(fields(*command), nlohmann::json::parse(c.fields));
  }
}

TEST(ClientCommand, RefusesMalformedMessages) {
  struct Case {
    std::string text;
    std::string error_start;  // the reading error, before its position
  };
  const std::vector<Case> cases = {
      {R"({"requestId":"r"})", "missing field `type`"},
      {R"({"type":"abort","type":"abort"})", "duplicate field `type`"},
      {R"({"type":"abort","requestId":"a","requestId":"b"})", "duplicate field `requestId`"},
      {R"({"type":null})", "expected value"},
      {R"({"type":5})", "expected value"},
      {R"({"type":true})", "expected value"},
      {R"({"type":["abort"]})", "expected value"},
      {R"({"type":"prompt","message":null})", "invalid type: null, expected a string"},
      {R"({"type":"prompt","cancelled":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"preview_window","windowId":4294967296})", "invalid value: integer `4294967296`"},
      {R"({"type":"preview_window","windowId":-1})", "invalid value: integer `-1`"},
      {R"({"type":"preview_window","windowId":1.5})", "invalid type: floating point `1.5`"},
      {R"({"type":"mcp_set_access","access":{"t":"ask_writes"}})",
       "unknown variant `ask_writes`, expected one of `allow`, `ask`, `off`"},
      {R"({"type":"mcp_set_tools","tools":{"t":"yes"}})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"type":"mcp_set_access","newToolsAccess":"never"})",
       "unknown variant `never`, expected one of `allow`, `ask_writes`, `ask`, `off`"},
      {R"([])", "invalid length 0, expected struct ClientCommand with 47 elements"},
      {R"("abort")", "invalid type: string \"abort\", expected struct ClientCommand"},
      {R"({"type":"abort"} {})", "trailing characters"},
      {R"({"type":"abort","x":[1,})", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto command = relay::read_client_command(c.text);
    ASSERT_FALSE(command.has_value());
    EXPECT_TRUE(command.error().message.starts_with(c.error_start)) << command.error().message;
  }
}

TEST(ClientCommand, KindNamesFollowTheVariantOrder) {
  EXPECT_EQ(relay::command_kind_name(CommandKind::subscribe), "subscribe");
  EXPECT_EQ(relay::command_kind_name(CommandKind::prompt), "prompt");
  EXPECT_EQ(relay::command_kind_name(CommandKind::transcript_image), "transcript_image");
  EXPECT_EQ(relay::command_kind_name(CommandKind::unknown), "");
  EXPECT_EQ(static_cast<int>(CommandKind::unknown), 44);
}
