/*
 * Serves MCP as JSON-RPC messages, one per line, over a pair of descriptors. Each line is parsed,
 * answered and written out before the next is read, so answers keep the order of the requests and
 * a slow tool call holds up those behind it. Tool calls are turned into requests to the coding API
 * with the client's token; the other methods are answered locally.
 */
#include "app/code_cli/serve_mcp.hpp"

#include <boost/asio/this_coro.hpp>

#include "app/code_cli/request.hpp"
#include "app/code_cli/tool_call.hpp"
#include "app/code_cli/tools.hpp"
#include "base/json/members.hpp"
#include "base/json/parse.hpp"
#include "base/json/write.hpp"
#include "base/text/utf8.hpp"

namespace app::code_cli {
namespace {

constexpr int kMethodNotFound = -32601;

nlohmann::json initialize_result() {
  return {{"protocolVersion", kProtocolVersion},
          {"capabilities", {{"tools", nlohmann::json::object()}}},
          {"serverInfo", {{"name", "pelorin-code"}, {"version", "1.0.0"}}}};
}

boost::asio::awaitable<nlohmann::json> call_tool(const base::http::Client& client,
                                                 const std::optional<std::string>& token,
                                                 const nlohmann::json& params) {
  // A missing or unusable name stays empty and missing arguments stay null; tool_request then
  // judges both.
  std::string name;
  nlohmann::json arguments;
  if (params.is_object()) {
    // The type is checked first because converting a JSON value that is not a string would throw
    // and end the whole session.
    if (const auto found = params.find("name"); found != params.end() && found->is_string()) name = *found;
    if (const auto found = params.find("arguments"); found != params.end()) arguments = *found;
  }
  const auto planned = tool_request(name, arguments);
  // A call that cannot be planned is still answered as a tool result, not as a JSON-RPC error,
  // just like a request that the service refuses.
  if (!planned) co_return tool_result(std::unexpected(planned.error()));
  co_return tool_result(co_await request(client, token, *planned));
}

}  // namespace

boost::asio::awaitable<std::optional<nlohmann::json>> answer_message(const base::http::Client& client,
                                                                     const std::optional<std::string>& token,
                                                                     const nlohmann::json& message) {
  // A message without an id is a JSON-RPC notification: it gets no answer and is not acted on,
  // whatever its method. An id of null counts as present. The test also protects the lookups
  // below, which need an object that holds the id.
  if (!message.is_object() || !message.contains("id")) co_return std::nullopt;
  nlohmann::json answer = {{"jsonrpc", "2.0"}, {"id", message["id"]}};
  const std::string method = base::json::text_or_empty(message, "method");
  // Absent params become null, which call_tool accepts.
  const auto params = message.value("params", nlohmann::json());
  if (method == "initialize") {
    answer["result"] = initialize_result();
  } else if (method == "ping") {
    answer["result"] = nlohmann::json::object();
  } else if (method == "tools/list") {
    answer["result"] = {{"tools", tools()}};
  } else if (method == "tools/call") {
    answer["result"] = co_await call_tool(client, token, params);
  } else {
    answer["error"] = {{"code", kMethodNotFound}, {"message", "method not found"}};
  }
  co_return answer;
}

boost::asio::awaitable<std::expected<void, std::string>> serve_mcp(const base::http::Client& client,
                                                                   std::optional<std::string> token, Stdio stdio) {
  const auto executor = co_await boost::asio::this_coro::executor;
  auto input = LineReader::open(executor, stdio.input);
  if (!input) co_return std::unexpected(std::move(input.error()));
  auto output = LineWriter::open(executor, stdio.output);
  if (!output) co_return std::unexpected(std::move(output.error()));
  for (;;) {
    auto line = co_await input->read_line();
    if (!line) co_return std::unexpected(std::move(line.error()));
    // The end of input is the normal way to finish and counts as success, unlike a read error.
    if (!*line) co_return std::expected<void, std::string>{};
    // Bytes that are not UTF-8 end the session, while a line that is valid text but not JSON is
    // skipped without an answer and the loop goes on.
    if (!base::text::is_valid_utf8(**line)) co_return std::unexpected(std::string("stream did not contain valid UTF-8"));
    const auto message = base::json::parse(**line);
    if (!message) continue;
    const auto answer = co_await answer_message(client, token, *message);
    if (!answer) continue;
    if (auto written = co_await output->write_line(base::json::dump(*answer)); !written)
      co_return std::unexpected(std::move(written.error()));
  }
}

}  // namespace app::code_cli
