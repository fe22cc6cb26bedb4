/*
 * Decides whether a principal may act on a session, and builds the JSON that clients see of it.
 * Rows found in the store are tested against their owner; a chat without a row is adopted, but
 * only for an all-sessions principal. The JSON carries two ids: the session's own, which stays,
 * and the native one, which a rekey changes.
 */
#include "relay/code/ownership.hpp"

#include "relay/code/chats.hpp"
#include "relay/code/errors.hpp"
#include "relay/state/session_list.hpp"
#include "store/code/store.hpp"

namespace relay::code {

namespace {

std::expected<CodeSession, ApiError> allowed(const Principal& principal, CodeSession row) {
  if (row.principal == principal.id || principal.all_sessions) return row;
  return std::unexpected(scope_denied("session owner"));
}

}  // namespace

std::expected<CodeSession, ApiError> owned(const RelayParts& relay, const Principal& principal, std::string_view id) {
  const auto& store = *relay.code;
  auto control = store.control_id(id);
  if (!control) return std::unexpected(storage_unavailable(control.error()));
  auto row = store.session(*control);
  if (!row) return std::unexpected(storage_unavailable(row.error()));
  if (*row) return allowed(principal, std::move(**row));
  // The same answer whether or not the directory has such a chat, so a principal limited to its
  // own sessions learns nothing about it.
  if (!principal.all_sessions) return std::unexpected(session_not_found(*control));

  // The chat found below is a pointer into this list, so the list must live until the row is
  // built.
  const auto chats = relay.list->sessions();
  const auto* chat = find_session(chats, *control);
  if (chat == nullptr) return std::unexpected(session_not_found(*control));
  // An adopted row starts at revision 0, where a created one starts at 1, so its first command
  // gets a receipt with revision 1. The run stays empty until a command starts one.
  if (auto adopted = store.adopt({.id = *control,
                                  .principal = principal.id,
                                  .delegation = "",
                                  .cwd = chat->cwd,
                                  .name = chat->name,
                                  .status = "idle",
                                  .revision = 0,
                                  .run = ""});
      !adopted)
    return std::unexpected(storage_unavailable(adopted.error()));
  // Another request may have adopted it first; its row is the one kept.
  auto kept = store.session(*control);
  if (!kept) return std::unexpected(storage_unavailable(kept.error()));
  if (!*kept) return std::unexpected(session_not_found(*control));
  // Only an all-sessions principal gets this far, so the row is returned even when it names
  // another principal as owner.
  return allowed(principal, std::move(**kept));
}

// Takes the native id, so that after a rekey the link opens the chat under its current id. The
// loopback address works only on the machine of the relay.
std::string ui_url(const RelayParts& relay, std::string_view native_id) {
  return "http://127.0.0.1:" + std::to_string(relay.port) + "/?session=" + std::string(native_id);
}

std::expected<nlohmann::json, ApiError> public_json(const RelayParts& relay, const CodeSession& row) {
  // Looked up on each call, because a rekey can change it while the row's own id stays.
  auto native = relay.code->native_id(row.id);
  if (!native) return std::unexpected(storage_unavailable(native.error()));
  return nlohmann::json{{"cwd", row.cwd},          {"delegation_id", row.delegation},
                        {"name", row.name},        {"native_session_id", *native},
                        {"revision", row.revision}, {"run_id", row.run},
                        {"session_id", row.id},    {"status", row.status},
                        {"ui_url", ui_url(relay, *native)}};
}

std::expected<nlohmann::json, ApiError> public_list(const RelayParts& relay, const std::vector<CodeSession>& rows) {
  auto list = nlohmann::json::array();
  // One failed lookup fails the whole list, so a client does not take a shortened list for the
  // full one.
  for (const auto& row : rows) {
    auto one = public_json(relay, row);
    if (!one) return std::unexpected(std::move(one.error()));
    list.push_back(std::move(*one));
  }
  return list;
}

}  // namespace relay::code
