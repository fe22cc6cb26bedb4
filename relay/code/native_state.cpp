/*
 * Gets a session's state from the agent under its native id, and creates the chat again when the
 * agent no longer knows it. Recreation needs a session that still has its own id as native id and
 * a stored creation that was applied without a prompt. It then marks the session idle and asks for
 * the state once more.
 */
#include "relay/code/task.hpp"

#include "pi/agentd/unknown_session.hpp"
#include "pi/manager/rpc_manager.hpp"
#include "relay/code/agent_params.hpp"
#include "relay/state/capabilities.hpp"
#include "store/code/store.hpp"

namespace relay::code {

namespace asio = boost::asio;
using pi::error::Error;

namespace {

// A chat created with an initial prompt is never created again: the prompt would be lost or repeated.
bool recreatable(const store::code::StoredCommand& creation) {
  // A missing, empty or non-string text counts as no prompt. An applied creation with an empty
  // text may be repeated, one with the text "hi" may not.
  const auto text = creation.payload.find("text");
  const bool has_text = text != creation.payload.end() && text->is_string() && !text->get<std::string>().empty();
  return creation.receipt.status == "applied" && !has_text;
}

}  // namespace

// Principal p and command c give "code:p:c". Recovery looks up the agent's receipts by this key,
// so a changed format would lose those recorded before.
std::string receipt_key(std::string_view principal, std::string_view command_id) {
  return "code:" + std::string(principal) + ":" + std::string(command_id);
}

asio::awaitable<std::expected<nlohmann::json, Error>> native_state(const RelayParts& relay, const Timings& timings,
                                                                   std::string id) {
  const auto& store = *relay.code;
  auto control = store.control_id(id);
  if (!control) co_return std::unexpected(Error::general(control.error()));
  auto native = store.native_id(*control);
  if (!native) co_return std::unexpected(Error::general(native.error()));
  nlohmann::json state_params = {{"sessionId", *native}};
  auto state = co_await relay.rpc->call("session.state", std::move(state_params), timings.state_call);
  if (state) co_return state;
  // Differing ids mean the chat was rekeyed, and creating it under the old id would make a second
  // one. Other errors go back as they came, since they do not show that the chat is gone.
  if (*native != *control || !pi::agentd::names_unknown_session(state.error().message)) co_return state;

  auto creation = store.creation(*control);
  if (!creation) co_return std::unexpected(Error::general(creation.error()));
  if (!*creation || !recreatable(**creation)) co_return state;
  auto row = store.session(*control);
  if (!row) co_return std::unexpected(Error::general(row.error()));
  if (!*row) co_return std::unexpected(Error::general("reserved session missing"));

  auto params = create_params(**row, (*creation)->payload, relay.capabilities->capability_for(*control));
  // Creating the chat under the session's own id keeps the two ids equal, so it can be recreated
  // again later.
  params["sessionId"] = *control;
  params["requestId"] = receipt_key((*creation)->principal, (*creation)->receipt.command_id);
  auto created = co_await relay.rpc->call("session.create", std::move(params), timings.create_call);
  if (!created) co_return std::unexpected(std::move(created.error()));
  if (auto idle = store.status(*control, "idle"); !idle) co_return std::unexpected(Error::general(idle.error()));
  nlohmann::json recreated_params = {{"sessionId", *control}};
  co_return co_await relay.rpc->call("session.state", std::move(recreated_params), timings.state_call);
}

}  // namespace relay::code
