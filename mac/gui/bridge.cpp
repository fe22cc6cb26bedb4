/*
 * Receives messages from the isolated script and passes them to the application: calls go to
 * deliver_call with a reply that settles the page's promise, links go to the opener.
 * install_bridge registers both message handlers in the isolated world and adds the two scripts
 * that feed them. The signal handlers hold a plain pointer to the window, which must therefore
 * outlive their connections.
 */
#include "mac/gui/bridge.hpp"

#include <string>

#include "base/log.hpp"
#include "core/read.hpp"
#include "mac/gui/application.hpp"
#include "mac/gui/bridge_script.hpp"
#include "mac/gui/grant.hpp"
#include "mac/gui/main_context.hpp"
#include "mac/gui/native.hpp"

namespace mac::gui {
namespace {

// A value that is not a string gives an empty text, which the callers then refuse as a call or a
// link. The text is copied so that the GLib buffer can be freed here.
std::string text_of(JSCValue* value) {
  if (!jsc_value_is_string(value)) return {};
  char* text = jsc_value_to_string(value);
  std::string copy = text != nullptr ? text : "";
  g_free(text);
  return copy;
}

// Answers the page's promise once, on the main thread, whichever thread the answer comes from.
Reply reply_through(WebKitScriptMessageReply* reply, JSCContext* context) {
  // The answer may come long after on_call has returned, so both objects are held until then.
  // Answering gives the references back, so the function must not run twice.
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  return Reply([reply, context](std::string answer) {
    run_on_main_thread([reply, context, answer = std::move(answer)] {
      JSCValue* value = jsc_value_new_string(context, answer.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });
}

// The call's name and arguments from the isolated script's JSON text; nothing when it is not that.
std::optional<std::pair<std::string, nlohmann::json>> read_call(const std::string& text) {
  auto message = core::read::from_text<nlohmann::json>(text);
  if (!message || !message->is_object()) return std::nullopt;
  const auto name = message->find("name");
  if (name == message->end() || !name->is_string()) return std::nullopt;
  nlohmann::json arguments = nlohmann::json::object();
  // Absent and null arguments both become an empty object: {"name":"x"} reads as "x" with {}. A
  // value of another type is passed on unchanged for the command to judge.
  if (const auto given = message->find("args"); given != message->end() && !given->is_null()) arguments = *given;
  return std::pair{name->get<std::string>(), std::move(arguments)};
}

gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& window = *static_cast<Window*>(data);
  // Made before the message is read, so that a malformed call is rejected too and its promise does
  // not stay pending.
  Reply answer = reply_through(reply, jsc_value_get_context(value));
  auto call = read_call(text_of(value));
  if (!call) {
    answer.reject(kNotAllowed);
    return TRUE;
  }
  // The label and address come from the window itself, not from the message, so a page cannot pass
  // for another one when the grant is checked.
  window.native().application->deliver_call(
      CommandCall{.name = std::move(call->first), .arguments = std::move(call->second), .window = window.label(),
                  .reply = std::move(answer)},
      window.url());
  return TRUE;
}

void on_open(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& window = *static_cast<Window*>(data);
  const std::string url = text_of(webkit_javascript_result_get_js_value(result));
  // Checked again on the native side, whatever the script has already filtered; other addresses
  // are dropped without an answer, as this message has no reply.
  if (!openable_url(url)) return;
  if (auto opened = window.native().application->opener().open_url(url); !opened) {
    base::log::get("desktop")->warn("{}", opened.error());
  }
}

void add_script(WebKitUserContentManager* manager, std::string_view source, const char* world) {
  // The C interface needs a terminated string, which a string_view does not promise.
  const std::string text(source);
  WebKitUserScript* script =
      world == nullptr
          ? webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
          : webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // The manager keeps its own reference to the script.
  webkit_user_script_unref(script);
}

}  // namespace

void install_bridge(WebKitUserContentManager* manager, Window& window) {
  const std::string world(kBridgeWorld);
  const std::string call_handler(kCallHandler);
  const std::string open_handler(kOpenHandler);
  // Both handlers exist only in the isolated world, so the page's own scripts do not find them
  // under window.webkit.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, call_handler.c_str(), world.c_str());
  webkit_user_content_manager_register_script_message_handler_in_world(manager, open_handler.c_str(), world.c_str());
  // The part after "::" limits the signal to messages of that one handler.
  g_signal_connect(manager, ("script-message-with-reply-received::" + call_handler).c_str(), G_CALLBACK(on_call), &window);
  g_signal_connect(manager, ("script-message-received::" + open_handler).c_str(), G_CALLBACK(on_open), &window);
  add_script(manager, page_bridge_script(), nullptr);
  add_script(manager, isolated_bridge_script(), world.c_str());
}

}  // namespace mac::gui
