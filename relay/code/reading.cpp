/*
 * Answers the requests of coding clients that start no command, with status 200 and a JSON value
 * on success. Events, sessions and receipts are read from the store for the asking principal, and
 * a failing store becomes a storage error. The model catalog and the native chats come from
 * elsewhere in the relay and have to be waited for, so those two handlers are coroutines.
 */
#include <unistd.h>

#include "core/session.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/code/errors.hpp"
#include "relay/code/handlers.hpp"
#include "relay/code/ownership.hpp"
#include "relay/code/request_text.hpp"
#include "relay/code/scope.hpp"
#include "relay/state/session_list.hpp"
#include "store/code/store.hpp"

namespace relay::code::handlers {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kProtocol = "code/v1";
constexpr std::uint64_t kEventPageDefault = 100;

Answer ok(nlohmann::json value) { return std::pair{std::uint16_t{200}, std::move(value)}; }

nlohmann::json model_value(const core::models::ModelInfo& model) {
  nlohmann::json value = {{"id", model.id},
                          {"input", model.input},
                          {"name", model.name},
                          {"provider", model.provider},
                          {"reasoning", model.reasoning}};
  // Optional members are left out rather than sent as null or false: a model with no known context
  // window has no contextWindow, and free appears only when true.
  if (model.context_window) value["contextWindow"] = *model.context_window;
  if (model.free) value["free"] = true;
  // A null map and an empty object both count as no map.
  if (model.thinking_level_map && !model.thinking_level_map->is_null() &&
      !(model.thinking_level_map->is_object() && model.thinking_level_map->empty()))
    value["thinkingLevelMap"] = *model.thinking_level_map;
  return value;
}

}  // namespace

// Needs neither context nor principal, so it answers without asking the store or the agent.
Answer health() { return ok({{"native_coding_access", true}, {"ok", true}, {"protocol", kProtocol}}); }

Answer capabilities(const RequestContext& context, const Principal& principal) {
  // The service_instance joins process id and port: process 4242 on port 8000 gives "4242:8000". A
  // client that sees it change knows it is talking to another process or port.
  return ok({{"actions", all_actions_value()},
             {"native_coding_access", true},
             {"principal", serialize(principal)},
             {"protocol", kProtocol},
             {"receipt_states", {"accepted", "dispatching", "applied", "failed", "unknown"}},
             {"service_instance", std::to_string(::getpid()) + ":" + std::to_string(context.relay->port)},
             {"version", 1}});
}

asio::awaitable<Answer> models(const RequestContext& context) {
  auto catalog = co_await context.relay->rpc->model_catalog();
  if (!catalog) co_return std::unexpected(from_agent(catalog.error()));
  auto list = nlohmann::json::array();
  for (const auto& model : catalog->models) list.push_back(model_value(model));
  // With no default model an empty reference stands in, so clients still find the default member
  // with its id and provider.
  const auto fallback = catalog->default_model.value_or(core::models::ModelRef{});
  nlohmann::json answer = {{"default", {{"id", fallback.id}, {"provider", fallback.provider}}},
                           {"models", std::move(list)}};
  co_return ok(std::move(answer));
}

Answer events(const RequestContext& context, const Principal& principal) {
  // Without a number in the query, reading starts from cursor 0 with a page of 100 events.
  const auto after = query_number(context.query, "after").value_or(0);
  const auto limit = query_number(context.query, "limit").value_or(kEventPageDefault);
  // The query number is unsigned and the store's cursor signed, so larger values are capped at
  // 9223372036854775807. A bare cast would turn 9223372036854775808 into a negative cursor.
  auto page = context.relay->code->events(principal.id, principal.all_sessions,
                                          static_cast<std::int64_t>(std::min<std::uint64_t>(after, INT64_MAX)), limit);
  if (!page) return std::unexpected(storage_unavailable(page.error()));
  return ok(std::move(*page));
}

asio::awaitable<Answer> session_list(const RequestContext& context, const Principal& principal) {
  // Used again after the wait below, so the relay must stay alive until the coroutine ends.
  auto& relay = *context.relay;
  auto rows = relay.code->sessions(principal.id, principal.all_sessions);
  if (!rows) co_return std::unexpected(storage_unavailable(rows.error()));
  auto list = public_list(relay, *rows);
  if (!list) co_return std::unexpected(std::move(list.error()));
  // Other principals get their stored sessions only; chats of the directory are added just for
  // those who could adopt them.
  if (principal.all_sessions) {
    auto chats = co_await relay.list->sessions_async();
    if (!chats) co_return std::unexpected(std::move(chats.error()));
    for (const auto& chat : *chats) {
      // A stored session may appear in the directory under its native id. If session s was rekeyed
      // to chat n, the control id of n is s, which is listed already, and n is skipped.
      auto control = relay.code->control_id(chat.id);
      if (!control) co_return std::unexpected(storage_unavailable(control.error()));
      const bool listed = std::ranges::any_of(*list, [&](const nlohmann::json& entry) {
        return entry.value("session_id", "") == *control;
      });
      if (listed) continue;
      // A chat without a session row has no revision, run_id, delegation_id or native_session_id,
      // so clients must not count on these members when native is true. A command sent to this
      // session_id makes owned adopt the chat.
      nlohmann::json native = {{"cwd", chat.cwd},
                               {"name", chat.name},
                               {"native", true},
                               {"session_id", chat.id},
                               {"status", core::session::to_value(chat.status)},
                               {"ui_url", ui_url(relay, chat.id)}};
      list->push_back(std::move(native));
    }
  }
  nlohmann::json answer = {{"sessions", std::move(*list)}};
  co_return ok(std::move(answer));
}

Answer stored_receipt(const RequestContext& context, const Principal& principal, std::string_view command_id) {
  // Looked up under the asking principal, all-sessions or not, so a command id of someone else is
  // answered as not found.
  auto receipt = context.relay->code->receipt(principal.id, command_id);
  if (!receipt) return std::unexpected(storage_unavailable(receipt.error()));
  if (!*receipt) return std::unexpected(command_not_found(command_id));
  return ok(serialize(**receipt));
}

}  // namespace relay::code::handlers
