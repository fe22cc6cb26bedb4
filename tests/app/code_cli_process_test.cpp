// The command-line client as the user runs it: the product executable against a real coding service
// with the agent daemon's offline model, its token in the Keychain helper's files.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/code_cli/commands.hpp"
#include "base/text/uuid.hpp"
#include "tests/support/app/service_home.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/programs.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_app::ServiceHome;
using test_support::read_text;

// Each test gets a home and a service process of its own, so authorizations and sessions do not
// carry over from one test to the next.
class CodeCliProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The child sits in an optional so that TearDown can tell whether there is a process to stop.
    service.emplace(home.start_service());
    ASSERT_TRUE(home.wait_until_ready()) << read_text(home.service_log());
    // The client reports its roots in canonical form, so the comparisons need this one in the same
    // form.
    root = std::filesystem::canonical(work.path()).string();
  }
  void TearDown() override {
    if (!service) return;  // SetUp failed before the service started
    ::kill(service->pid(), SIGINT);
    // An interrupt must lead to an orderly exit with success, and this is checked after each test
    // that got its service started.
    EXPECT_TRUE(service->wait().success()) << read_text(home.service_log());
  }

  base::process::RunOutput cli(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--code-cli");
    return home.run_product(std::move(arguments));
  }
  // The printed answer of a command that must succeed.
  json answer(std::vector<std::string> arguments) {
    // The argument list must not be empty, as the failure text names its first entry. The check is
    // not a fatal one because those cannot be used in a function that returns a value. Parsing is
    // therefore told not to throw: bad output gives a discarded value, and the test goes on to its
    // own checks.
    const auto output = cli(arguments);
    EXPECT_EQ(output.status.code, 0) << arguments[0] << ": " << output.err;
    return json::parse(output.out, nullptr, false);
  }
  // Asks again until `done` holds.
  json answer_when(std::vector<std::string> arguments, const std::function<bool(const json&)>& done) {
    // The last answer is returned even if the wait ran out, so a caller has to check the condition
    // once more.
    json last;
    test_support::eventually([&] {
      last = answer(arguments);
      return done(last);
    });
    return last;
  }

  // The home is declared before the child, so it is still there when the child object is
  // destroyed.
  ServiceHome home;
  std::optional<base::process::Child> service;
  test_support::TempDir work;
  std::string root;
};

// The last line of a standard error, where the client's failure stands after anything logged.
std::string last_line(const std::string& err) {
  // The search starts before a closing newline, so that newline is not taken for the start of the
  // line. For "a\nb\n" the end is 3, the search from 2 finds the newline at 1, and the result is
  // "b\n", with its newline kept. Text with no earlier newline is returned whole, and empty text
  // stays empty.
  const auto end = err.ends_with('\n') ? err.size() - 1 : err.size();
  const auto start = err.rfind('\n', end == 0 ? 0 : end - 1);
  return err.substr(start == std::string::npos ? 0 : start + 1);
}

// Lines the child writes on its standard output, until `count` have come or 30 s pass.
std::vector<std::string> lines_of(base::process::Child& child, std::size_t count) {
  std::vector<std::string> lines;
  std::string line;
  const auto until = std::chrono::steady_clock::now() + 30s;
  char byte;
  while (lines.size() < count && std::chrono::steady_clock::now() < until) {
    // Waiting at most a second at a time lets the loop look at its deadline even when the child is
    // silent, and reading only after a successful poll keeps the read from blocking.
    pollfd waiting{child.stdout_pipe().get(), POLLIN, 0};
    if (::poll(&waiting, 1, 1000) != 1) continue;
    // A closed pipe also wakes the poll, and the read then returns 0. The caller gets the complete
    // lines so far, possibly fewer than it asked for; an unfinished line is dropped.
    if (::read(child.stdout_pipe().get(), &byte, 1) != 1) break;
    if (byte != '\n') {
      line += byte;
      continue;
    }
    lines.push_back(std::exchange(line, {}));
  }
  return lines;
}

TEST_F(CodeCliProcess, RefusesWhatItCannotSendWithItsOwnTexts) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // The authorization is looked at before the command, so even the unknown "frob" gets the
  // authorization message. The authorize command needs no token and reports its own option errors.
  const Case before[] = {
      {{"list"}, "CLI is not authorized. Run pelorin-code authorize --root DIR."},
      {{"frob"}, "CLI is not authorized. Run pelorin-code authorize --root DIR."},
      {{"authorize", "--read-only"}, "authorize requires at least one explicit --root directory"},
      {{"authorize", "--root"}, "--root requires a directory"},
  };
  for (const auto& c : before) {
    SCOPED_TRACE(c.arguments[0]);
    const auto output = cli(c.arguments);
    EXPECT_EQ(output.status.code, 1);
    EXPECT_EQ(last_line(output.err), "pelorin-code: " + c.message + "\n");
    EXPECT_EQ(output.out, "");
  }
  ASSERT_EQ(answer({"authorize", "--root", root})["authorized"], true);
  // With a token stored, the same "frob" is now named as unknown. The text {"a": is five
  // characters long, hence column 5 in the parse error. Only the last case is answered by the
  // service; the client refuses the others itself.
  const Case after[] = {
      {{"frob"}, "unknown command frob"},
      {{"get"}, "get requires argument 1"},
      {{"message", "s"}, "message requires argument 2"},
      {{"create", "{\"a\":"}, "EOF while parsing a value at line 1 column 5"},
      {{"request", "GET", "/v1/desktop/health"}, "code-client only supports /v1/code routes"},
      {{"request", "GE T", "/v1/code/health"}, "invalid HTTP method"},
      {{"get", "no-such-session"}, "404 Not Found: "},
  };
  for (const auto& c : after) {
    SCOPED_TRACE(c.arguments[0]);
    const auto output = cli(c.arguments);
    EXPECT_EQ(output.status.code, 1);
    // Only the beginning is compared, since the 404 message goes on with the body of the answer.
    EXPECT_TRUE(last_line(output.err).starts_with("pelorin-code: " + c.message)) << output.err;
    EXPECT_TRUE(output.err.ends_with("\n"));
  }
}

TEST_F(CodeCliProcess, AReadOnlyPrincipalReadsButIsRefusedControls) {
  test_support::TempDir other;
  const auto output = cli({"authorize", "--root", root, "--root", other.path().string(), "--read-only"});
  ASSERT_EQ(output.status.code, 0) << output.err;
  // The token is read from where the helper keeps it, to show that the printed output does not
  // contain it.
  const auto token = home.secret("code-client:cli");
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(output.out.find(token), std::string::npos);
  const auto printed = json::parse(output.out);
  // Writing the parsed value again must give the same text, so the output is exactly one compact
  // JSON line.
  EXPECT_EQ(output.out, printed.dump() + "\n");
  EXPECT_EQ(printed["authorized"], true);
  const auto& principal = printed["principal"];
  EXPECT_EQ(principal["id"], "pelorin-code:cli");
  EXPECT_EQ(principal["label"], "Pelorin code CLI");
  EXPECT_EQ(principal["all_sessions"], true);
  EXPECT_EQ(principal["actions"], json({"list", "get", "read", "events", "interactions", "changes"}));
  EXPECT_EQ(principal["allowed_roots"], json({root, std::filesystem::canonical(other.path()).string()}));

  EXPECT_TRUE(answer({"list"}).contains("sessions"));
  // The session does not exist, yet the answer is 403 and not 404: the missing permission is what
  // the client hears about.
  const auto refused = cli({"interrupt", "some-session"});
  EXPECT_EQ(refused.status.code, 1);
  EXPECT_EQ(last_line(refused.err), "pelorin-code: 403 Forbidden: {\"error\":\"scope_denied: interrupt\"}\n");

  // A second enrolment replaces the token.
  ASSERT_EQ(cli({"authorize", "--root", root}).status.code, 0);
  EXPECT_NE(home.secret("code-client:cli"), token);
}

// A call is two short processes, the client and one Keychain helper for its token: each start pays for
// every library it loads, so neither may load the HTTP, crypto, secret-service, X or PNG libraries it
// never calls. The dynamic loader itself lists what each process loads, dlopen included.
TEST_F(CodeCliProcess, AHealthCallLoadsNoLibraryItDoesNotCall) {
  // Authorizing is done without the trace variables, so its processes leave no files to be
  // counted.
  ASSERT_EQ(cli({"authorize", "--root", root}).status.code, 0);
  test_support::TempDir traces;
  auto environment = home.environment();
  environment.emplace_back("LD_DEBUG", "files");
  // The loader appends the process id to this name, so each process writes a file of its own.
  environment.emplace_back("LD_DEBUG_OUTPUT", (traces / "loaded").string());
  const auto health = home.run_product({"--code-cli", "health"}, environment);
  ASSERT_EQ(health.status.code, 0) << health.err;

  // The count also covers an empty directory, where the loop below would check nothing and the
  // test would pass.
  std::size_t processes = 0;
  for (const auto& trace : std::filesystem::directory_iterator(traces.path())) {
    const auto loaded = read_text(trace.path());
    SCOPED_TRACE(trace.path().filename().string());
    ++processes;
    EXPECT_NE(loaded.find("file=libsqlite3"), std::string::npos);  // the trace is the product's own
    // These are beginnings of file names, so a library is found whatever version suffix follows.
    for (const char* library : {"libcurl", "libcrypto", "libsecret", "libgio", "libX11", "libXcomposite", "libpng", "libgnutls"}) {
      EXPECT_EQ(loaded.find(std::string("file=") + library), std::string::npos) << library;
    }
  }
  EXPECT_EQ(processes, 2u) << "the client and its one Keychain helper";
}

TEST_F(CodeCliProcess, DrivesAChatWithTheOfflineModel) {
  ASSERT_EQ(answer({"authorize", "--root", root})["principal"]["actions"].size(), 15u);
  // The body is kept in a variable because it is sent twice: the same command_id is what marks the
  // second call as a repeat.
  const auto create = json{{"command_id", "c1"}, {"cwd", root}, {"text", "hello"}}.dump();
  const auto first = cli({"create", create});
  ASSERT_EQ(first.status.code, 0) << first.err;
  const auto receipt = json::parse(first.out);
  const auto session = receipt.value("session_id", "");
  ASSERT_FALSE(session.empty()) << first.out;
  // The same command again is answered with its receipt, by now further on.
  const auto again = json::parse(cli({"create", create}).out);
  // Only the identifying members are compared, because the state in the receipt may have moved on
  // between the two calls.
  for (const auto* member : {"command_id", "session_id", "run_id"}) EXPECT_EQ(again[member], receipt[member]) << member;

  // The watch does not end by itself, so it is spawned with a pipe instead of being run to
  // completion. It needs the home's environment to reach the same service with the same token.
  base::process::Command watching;
  watching.program = test_app::product_executable();
  watching.arguments = {"--code-cli", "watch"};
  watching.environment = home.environment();
  watching.stdout_stream = base::process::Redirect::pipe();
  auto watcher = base::process::spawn(watching);
  ASSERT_TRUE(watcher);

  EXPECT_EQ(answer({"get", session})["session_id"], session);
  // The model's answer streams in: asked again until it has come whole.
  const auto messages = answer_when({"read", session}, [](const json& page) {
    return page.contains("messages") && page["messages"].size() >= 2 &&
           page.dump().find("Hello! I am the offline model") != std::string::npos;
  });
  // The wait above returns its last page even without success, so the text is checked again here.
  EXPECT_NE(messages.dump().find("Hello! I am the offline model"), std::string::npos) << messages.dump();

  std::set<std::string> command_ids;
  for (const auto* action : {"interrupt", "resume"}) {
    const auto sent = answer({action, session});
    const auto id = sent.value("command_id", "");
    EXPECT_TRUE(base::text::parse_uuid(id)) << sent.dump();
    EXPECT_EQ(id.size(), 36u);
    // In the text form of a UUID, index 14 follows groups of 8 and 4 digits with their hyphens (8
    // + 1 + 4 + 1) and holds the version; 4 stands for a random one.
    EXPECT_EQ(id[14], '4');
    command_ids.insert(id);
  }
  // A set of two shows that each command got a fresh id; a reused one would leave a single entry.
  EXPECT_EQ(command_ids.size(), 2u);

  const auto events = lines_of(*watcher, 3);
  ASSERT_EQ(events.size(), 3u);
  for (const auto& line : events) {
    const auto event = json::parse(line, nullptr, false);
    EXPECT_TRUE(event.is_object() && event.contains("type")) << line;
  }
  // An interrupt is the normal way to end a watch, so it must exit with success.
  watcher->signal(SIGINT);
  EXPECT_TRUE(watcher->wait().success());
  // The chat the client left goes on answering.
  EXPECT_EQ(answer({"get", session})["session_id"], session);
}

TEST_F(CodeCliProcess, ServesMcpOnItsStandardStreams) {
  ASSERT_EQ(cli({"authorize", "--root", root}).status.code, 0);
  test_support::write_text(work.path() / "mcp-in",
                           R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
                           "\n"
                           R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                           "\n"
                           R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"code_list"}})"
                           "\n");
  // The input comes from a file, so the server meets its end after three messages and the process
  // exits.
  const auto output =
      home.run_product({"--code-cli", "mcp"}, base::process::Redirect::read_file(work.path() / "mcp-in"));
  ASSERT_EQ(output.status.code, 0) << output.err;
  const auto newline = output.out.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_EQ(output.out.substr(0, newline),
            R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"pelorin-code","version":"1.0.0"}}})");
  // Three messages bring two answers, as the notification gets none. Everything after the first
  // newline must parse as one value, so a third answer would fail here.
  const auto listed = json::parse(output.out.substr(newline + 1));
  EXPECT_EQ(listed["result"]["isError"], false) << listed.dump();
  EXPECT_EQ(listed["result"]["structuredContent"]["sessions"], json::array());
}

TEST_F(CodeCliProcess, TheSdkStdioClientTalksToTheServer) {
  const auto node = test_support::node22();
  if (!node) GTEST_SKIP() << "no Node 22 or newer";
  ASSERT_EQ(cli({"authorize", "--root", root}).status.code, 0);
  // The script is looked up in the source tree, or below the current directory when the variable
  // is not set.
  const auto script = std::filesystem::path(test_support::env_or("PELORIN_SOURCE_DIR", ".")) / "tests/node/mcp_client.mjs";
  base::process::Command command;
  command.program = *node;
  command.arguments = {script.string(), test_app::product_executable().string()};
  command.environment = home.environment();
  // The limit keeps a client and server that wait for each other from hanging the test.
  auto output = base::process::run(command, {.timeout = 60s});
  ASSERT_TRUE(output);
  ASSERT_TRUE(output->status.success()) << output->err;
  const auto seen = json::parse(output->out);
  EXPECT_EQ(seen["server"], json({{"name", "pelorin-code"}, {"version", "1.0.0"}}));
  EXPECT_EQ(seen["tools"].size(), 16u);
  EXPECT_EQ(seen["tools"][0], "code_capabilities");
  EXPECT_EQ(seen["call"]["isError"], false) << seen.dump();
  EXPECT_EQ(seen["call"]["structuredContent"]["sessions"], json::array());
}

}  // namespace

// Without a running service the client starts one and leaves it running.
TEST(CodeCliStart, StartsTheServiceBeforePrintingTheUsage) {
  // This test does not use the fixture, whose SetUp would already have started a service.
  ServiceHome home;
  const auto output = home.run_product({"--code-client"});
  EXPECT_EQ(output.status.code, 0) << output.err;
  EXPECT_EQ(output.out, app::code_cli::kUsage);
  EXPECT_TRUE(home.healthy());
  // Either flag reaches the client, which reads the sub-command after it.
  EXPECT_EQ(home.run_product({"--code-cli", "help"}).out, app::code_cli::kUsage);
  EXPECT_EQ(home.run_product({"--code-client", "help"}).out, app::code_cli::kUsage);
  // Since the client leaves the service running, the test has to stop it and wait until it is
  // gone.
  EXPECT_EQ(home.run_role("--service-stop").status.code, 0);
  EXPECT_TRUE(home.wait_until_gone());
}
