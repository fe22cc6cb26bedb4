#include "relay/gmail/rpc/dispatch.hpp"

#include <optional>
#include <string>
#include <utility>

#include "relay/gmail/rpc/envelope.hpp"
#include "relay/gmail/tools/call.hpp"
#include "relay/gmail/tools/catalog.hpp"

namespace relay::gmail::rpc {

namespace {

using nlohmann::json;

json member_or(const json& object, std::string_view key, json fallback) {
  const auto found = object.find(key);
  return found == object.end() ? std::move(fallback) : *found;
}

// The profile's address; a failure other than a refused token leaves the server without one.
boost::asio::awaitable<std::variant<std::optional<std::string>, SignInRequired>> mailbox_address(const Mailbox& mailbox) {
  // Named rather than temporaries inside co_await: g++ 12 cannot build a braced list there, and
  // destroys other temporaries twice.
  Segments path{"profile"};
  base::url::FormPairs no_query;
  const auto profile = co_await mailbox.get(std::move(path), std::move(no_query));
  if (!profile) {
    if (profile.error().is_unauthorized()) co_return SignInRequired{};
    co_return std::nullopt;
  }
  const auto address = profile->is_object() ? member_or(*profile, "emailAddress", nullptr) : json(nullptr);
  if (!address.is_string() || address.get_ref<const std::string&>().empty()) co_return std::nullopt;
  co_return address.get<std::string>();
}

boost::asio::awaitable<Outcome> call_tool(const Mailbox& mailbox, json id, const json& params) {
  const auto name = params.is_object() ? member_or(params, "name", "") : json("");
  const auto arguments = params.is_object() ? member_or(params, "arguments", json::object()) : json::object();
  std::string tool = name.is_string() ? name.get<std::string>() : std::string();
  auto value = co_await tools::call(mailbox, std::move(tool), arguments);
  if (value) co_return Reply{200, success(std::move(id), tool_result(*value))};
  if (value.error().is_unauthorized()) co_return SignInRequired{};
  json failed{{"content", json::array({{{"type", "text"}, {"text", value.error().text()}}})}, {"isError", true}};
  co_return Reply{200, success(std::move(id), std::move(failed))};
}

}  // namespace

boost::asio::awaitable<Outcome> dispatch(const Mailbox& mailbox, json request) {
  if (!request.is_object()) {
    co_return Reply{400, error(nullptr, -32600, "Send one JSON-RPC request; batches are not supported")};
  }
  const auto method = member_or(request, "method", nullptr);
  if (!method.is_string() || !request.contains("id")) co_return Accepted{};
  auto id = member_or(request, "id", nullptr);
  const auto params = member_or(request, "params", json::object());
  const auto& name = method.get_ref<const std::string&>();

  if (name == "ping") co_return Reply{200, success(std::move(id), json::object())};
  if (name == "initialize") {
    auto address = co_await mailbox_address(mailbox);
    if (std::holds_alternative<SignInRequired>(address)) co_return SignInRequired{};
    co_return Reply{200, success(std::move(id), initialize(params, std::get<0>(address)))};
  }
  if (name == "tools/list") co_return Reply{200, success(std::move(id), {{"tools", tools::definitions()}})};
  if (name == "tools/call") co_return co_await call_tool(mailbox, std::move(id), params);
  co_return Reply{200, error(std::move(id), -32601, "Gmail does not handle " + name)};
}

}  // namespace relay::gmail::rpc
