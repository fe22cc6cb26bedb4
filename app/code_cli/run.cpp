/*
 * Carries out one sub-command of the client from start to finish. It makes sure the service runs,
 * opens the HTTP client and the output, and then prints the usage, enrols the client, or reads the
 * stored token and goes on to the commands that need it. The token that authorize saves in the
 * keychain is the one later runs read back. Failures travel up as text and end the run.
 */
#include "app/code_cli/run.hpp"

#include <csignal>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/code_cli/authorize.hpp"
#include "app/code_cli/client.hpp"
#include "app/code_cli/commands.hpp"
#include "app/code_cli/request.hpp"
#include "app/code_cli/serve_mcp.hpp"
#include "app/code_cli/watch.hpp"
#include "app/service/run.hpp"
#include "base/json/members.hpp"
#include "base/json/write.hpp"
#include "mac/keychain/helper_keychain.hpp"
#include "pi/paths.hpp"

namespace app::code_cli {
namespace {

namespace asio = boost::asio;
using Outcome = std::expected<void, std::string>;

constexpr const char* kNotAuthorized = "CLI is not authorized. Run pelorin-code authorize --root DIR.";

// While the signal set exists, SIGINT completes this wait instead of killing the process. A
// cancelled wait also ends here without an exception, since as_tuple turns the error into a value.
asio::awaitable<Outcome> interrupted() {
  asio::signal_set signals(co_await asio::this_coro::executor, SIGINT);
  (void)co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return Outcome{};
}

// The work, or success as soon as the user interrupts it.
asio::awaitable<Outcome> until_interrupted(asio::awaitable<Outcome> work) {
  using namespace asio::experimental::awaitable_operators;
  // Runs both at once; the first to finish cancels the other. A failure text from the work counts
  // as finishing, because the operator goes on waiting only after an exception. Index 0 means the
  // work ended first, so its own outcome is kept.
  auto ended = co_await (std::move(work) || interrupted());
  co_return ended.index() == 0 ? std::get<0>(std::move(ended)) : Outcome{};
}

asio::awaitable<Outcome> authorize(const base::http::Client& client, const std::vector<std::string>& arguments,
                                   mac::keychain::HelperKeychain& keychain, LineWriter& output) {
  // Drops the command's name, which would otherwise be refused as an unknown option.
  const std::vector<std::string> options(arguments.begin() + 1, arguments.end());
  const auto principal = cli_principal(options);
  if (!principal) co_return std::unexpected(principal.error());
  // Sent without a token, since this is the request that obtains one.
  const auto answer = co_await request(client, std::nullopt, "POST", "/v1/code/principals", *principal);
  if (!answer) co_return std::unexpected(answer.error());
  const auto* token = base::json::text_member(*answer, "token");
  if (token == nullptr) co_return std::unexpected(std::string("missing enrollment credential"));
  // The token is stored before anything is printed, so "authorized" appears only once later
  // commands can find it.
  if (auto stored = co_await keychain.async_set(kTokenItem, *token); !stored)
    co_return std::unexpected(stored.error().message());
  // The printed value is put together afresh rather than copied from the answer, which keeps the
  // token out of the output.
  const nlohmann::json printed = {{"authorized", true}, {"principal", answer->value("principal", nlohmann::json())}};
  co_return co_await output.write_line(base::json::dump(printed));
}

asio::awaitable<Outcome> write_usage(LineWriter& output) {
  std::string_view usage = kUsage;
  usage.remove_suffix(1);  // the writer ends the last line
  co_return co_await output.write_line(usage);
}

asio::awaitable<Outcome> authorized_command(const base::http::Client& client, const std::vector<std::string>& arguments,
                                            std::string token, const RunSettings& settings, LineWriter& output) {
  const auto& name = arguments[0];
  if (name == "watch") {
    // The cursor is optional: "watch" alone passes nothing and leaves the starting point to
    // watch_cursor.
    const auto start = watch_cursor(arguments.size() > 1 ? std::optional<std::string_view>(arguments[1]) : std::nullopt);
    co_return co_await until_interrupted(watch(client, std::move(token), start, output, settings.watch_pause));
  }
  if (name == "mcp") co_return co_await until_interrupted(serve_mcp(client, std::move(token), settings.stdio));
  // The generator is passed, not called: only interrupt and resume draw an id from it.
  auto call = command_call(arguments, pi::paths::new_uuid);
  if (!call) co_return std::unexpected(std::move(call.error()));
  const auto answer = co_await request(client, std::move(token), std::move(*call));
  if (!answer) co_return std::unexpected(answer.error());
  co_return co_await output.write_line(base::json::dump(*answer));
}

}  // namespace

asio::awaitable<Outcome> run(store::SupportPaths paths, std::vector<std::string> arguments, RunSettings settings) {
  // {"--code-cli", "get", "s1"} becomes {"get", "s1"}, so from here on the first element is the
  // command. Erasing from an empty list would be undefined, hence the check.
  if (!arguments.empty()) arguments.erase(arguments.begin());  // the role's flag
  // Comes before the command is looked at, so even help fails when the service cannot be brought
  // up.
  if (auto running = co_await app::service::ensure_running(paths, settings.supervision); !running)
    co_return std::unexpected(std::move(running.error()));
  const auto http = client(paths.support / app::service::kSocketFileName);
  const auto executor = co_await asio::this_coro::executor;
  auto output = LineWriter::open(executor, settings.stdio.output);
  if (!output) co_return std::unexpected(std::move(output.error()));

  // The test for an empty list must come first; everything below relies on there being a first
  // argument.
  if (arguments.empty() || arguments[0] == "help") co_return co_await write_usage(*output);
  mac::keychain::HelperKeychain keychain(settings.keychain);
  // Must come before the token is read, because a client that is not yet enrolled has none and
  // would be turned away.
  if (arguments[0] == "authorize") co_return co_await authorize(http, arguments, keychain, *output);

  auto token = co_await keychain.async_get(kTokenItem);
  if (!token) co_return std::unexpected(token.error().message());
  // Two layers: the outer one fails when the keychain cannot be read, the inner one is empty when
  // it holds no token.
  if (!*token) co_return std::unexpected(std::string(kNotAuthorized));
  co_return co_await authorized_command(http, arguments, std::move(**token), settings, *output);
}

}  // namespace app::code_cli
