/*
 * Picks the agent events that coding clients follow and stores them under the session's own id,
 * not the chat id they came with. Some types first change the store or the event: a rekey moves
 * the session, a takeover raises its revision, and a finished run loses its messages. These
 * changes go to a copy, which is stored last, and store failures are not reported to the caller.
 */
#include "relay/code/observer.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "base/json/members.hpp"
#include "base/log.hpp"
#include "store/code/store.hpp"

namespace relay::code {

namespace {

// A type missing here is dropped before any other step, so a special case in observe needs its
// type in this list too. The size must equal the number of entries: a spare slot would be an empty
// name and match events without a type.
constexpr std::array<std::string_view, 12> kStoredTypes = {
    "agent_start",     "agent_end",      "agent_settled",        "auto_retry_start",
    "auto_retry_end",  "session_closed", "session_rekeyed",      "extension_error",
    "extension_ui_request", "extension_ui_resolved", "relay_process_exit", "controller_changed"};

void log_rekey_failed(const std::string& error) {
  base::log::get("code")->error("coding session rekey failed: {}", error);
}

void log_rekey_notification(const std::string& error) {
  base::log::get("code")->error("coding rekey notification: {}", error);
}

// False when nothing of the event is to be stored.
bool record_rekey(const store::code::CodeStore& store, nlohmann::json& event) {
  const auto* old_id = base::json::text_member(event, "oldId");
  const auto* new_id = base::json::text_member(event, "newId");
  // Without both ids there is no session to move, and the event is stored as it stands.
  if (old_id == nullptr || new_id == nullptr) return true;
  auto session = store.rekey(*old_id, *new_id);
  if (!session) {
    log_rekey_failed(session.error());
    return false;
  }
  // No error but no session either: the store moved nothing, so the event is dropped.
  if (!*session) return false;
  auto row = store.session(**session);
  // A failed read costs only the revision and the notice; the rekey event itself is still stored.
  if (row && *row) {
    event["revision"] = (*row)->revision;
    // Stored directly rather than through observe, so the notice causes no takeover. It goes into
    // the log ahead of the rekey event.
    const nlohmann::json notice = {{"type", "controller_changed"},
                                   {"reason", "session_rekeyed"},
                                   {"revision", (*row)->revision},
                                   {"native_session_id", *new_id}};
    if (auto stored = store.event(**session, "controller_changed", notice); !stored)
      log_rekey_notification(stored.error());
  }
  return true;
}

}  // namespace

void observe(const store::code::CodeStore& store, const std::string& chat_id, const nlohmann::json& original) {
  const auto type = base::json::text_or_empty(original, "type");
  // An event of any other type leaves nothing in the store (the rekey and the takeover are of stored
  // types too), and most events are streamed pieces: the live-event loop is not kept for a lookup.
  if (std::ranges::find(kStoredTypes, type) == kStoredTypes.end()) return;
  auto event = original;
  // Has to run before the lookup below, because chat_id may already be the new id, which the store
  // ties to the session only through the rekey.
  if (type == "session_rekeyed" && !record_rekey(store, event)) return;

  auto session = store.control_id(chat_id);
  if (!session) {
    base::log::get("code")->error("coding event ownership unavailable: {}", session.error());
    return;
  }
  if (type == "agent_end") {
    if (const auto messages = event.find("messages"); messages != event.end()) {
      // Counted before the erase, which destroys the array. Three messages leave a message_count
      // of 3, an empty array leaves 0, and a value that is no array leaves no count.
      const auto count = messages->is_array() ? std::optional(messages->size()) : std::nullopt;
      event.erase(messages);
      if (count) event["message_count"] = *count;
    }
  }
  // The takeover comes first, so that the revision read after it is the raised one.
  if (type == "controller_changed") {
    (void)store.native_takeover(*session);
    if (auto row = store.session(*session); row && *row) event["revision"] = (*row)->revision;
  }
  if (auto stored = store.event(*session, type, event); !stored)
    base::log::get("code")->error("coding event persistence failed: {}", stored.error());
}

}  // namespace relay::code
