/*
 * Checks the shape of one JSON-RPC request, then answers it by its method name. "ping" and
 * "tools/list" need no mailbox, "initialize" looks up its address, and "tools/call" hands it to a
 * tool. A refused token ends the last two as SignInRequired, while their other Gmail failures
 * still give a reply with HTTP status 200.
 */
#include "relay/gmail/rpc/dispatch.hpp"

#include <optional>
#include <string>
#include <utility>

#include "base/json/members.hpp"
#include "relay/gmail/rpc/envelope.hpp"
#include "relay/gmail/tools/call.hpp"
#include "relay/gmail/tools/catalog.hpp"

namespace relay::gmail::rpc {

namespace {

using nlohmann::json;

// The profile's address; a failure other than a refused token leaves the server without one.
boost::asio::awaitable<std::variant<std::optional<std::string>, SignInRequired>> mailbox_address(const Mailbox& mailbox) {
  // Named rather than temporaries inside co_await: g++ 12 cannot build a braced list there, and
  // destroys other temporaries twice.
  Segments path{"profile"};
  base::url::FormPairs no_query;
  const auto profile = co_await mailbox.get(std::move(path), std::move(no_query));
  if (!profile) {
    // Only a refused token stops "initialize". After another failure, such as a 500 from Gmail,
    // the client still connects and the instructions just lack the address.
    if (profile.error().is_unauthorized()) co_return SignInRequired{};
    co_return std::nullopt;
  }
  const auto* address = base::json::text_member(*profile, "emailAddress");
  if (address == nullptr || address->empty()) co_return std::nullopt;
  co_return *address;
}

boost::asio::awaitable<Outcome> call_tool(const Mailbox& mailbox, json id, const json& params) {
  std::string tool = base::json::text_or_empty(params, "name");
  // value() throws on anything but an object, hence the test. Missing arguments become {}.
  const auto arguments = params.is_object() ? params.value("arguments", json::object()) : json::object();
  auto value = co_await tools::call(mailbox, std::move(tool), arguments);
  if (value) co_return Reply{200, success(std::move(id), tool_result(*value))};
  // Must come before the text is read, because a refused token has none.
  if (value.error().is_unauthorized()) co_return SignInRequired{};
  // A tool's failure travels as a successful JSON-RPC result marked "isError", so that the model
  // can read the text.
  json failed{{"content", json::array({{{"type", "text"}, {"text", value.error().text()}}})}, {"isError", true}};
  co_return Reply{200, success(std::move(id), std::move(failed))};
}

}  // namespace

boost::asio::awaitable<Outcome> dispatch(const Mailbox& mailbox, json request) {
  // A batch is an array and ends here, answered with a null id because no single request can be
  // named.
  if (!request.is_object()) {
    co_return Reply{400, error(nullptr, -32600, "Send one JSON-RPC request; batches are not supported")};
  }
  const auto* method = base::json::text_member(request, "method");
  // Without an id it is a notification. A client's own response, which has an id but no method, is
  // accepted here too; an id of null counts as present.
  if (method == nullptr || !request.contains("id")) co_return Accepted{};
  auto id = request.at("id");
  const auto params = request.value("params", json::object());
  // Refers into request, which must stay unchanged until the last use of the name.
  const auto& name = *method;

  if (name == "ping") co_return Reply{200, success(std::move(id), json::object())};
  if (name == "initialize") {
    auto address = co_await mailbox_address(mailbox);
    if (std::holds_alternative<SignInRequired>(address)) co_return SignInRequired{};
    // With SignInRequired ruled out, the variant holds alternative 0: the address or none.
    co_return Reply{200, success(std::move(id), initialize(params, std::get<0>(address)))};
  }
  if (name == "tools/list") co_return Reply{200, success(std::move(id), {{"tools", tools::definitions()}})};
  if (name == "tools/call") co_return co_await call_tool(mailbox, std::move(id), params);
  // An unknown method is reported inside the JSON-RPC error, under HTTP status 200.
  co_return Reply{200, error(std::move(id), -32601, "Gmail does not handle " + name)};
}

}  // namespace relay::gmail::rpc
