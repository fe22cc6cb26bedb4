// The request operation and the MCP server loop of the command-line client, against a scripted coding
// service on a Unix socket, with files as the server's standard streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/code_cli/client.hpp"
#include "app/code_cli/request.hpp"
#include "app/code_cli/serve_mcp.hpp"
#include "app/code_cli/tools.hpp"
#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "base/fs/unique_fd.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/http/scripted_service.hpp"
#include "tests/support/base/nested_json.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace {

using nlohmann::json;
using test_support::http::ScriptedService;

// Holds a scripted service and a client that share one socket path inside the temporary directory.
// The directory is declared first because both paths are built from it, and it is therefore
// destroyed last.
class CodeClientTest : public ::testing::Test {
 protected:
  // Passing no token is a case of its own: the request then goes out without an authorization
  // header.
  std::expected<json, std::string> send(std::string method, std::string path, std::optional<json> body = std::nullopt,
                                        std::optional<std::string> token = "tok") {
    return base::async::block_on(runtime.executor(),
                                 app::code_cli::request(client, std::move(token), std::move(method), std::move(path),
                                                        std::move(body)));
  }

  // Runs the server over `input` to its end: its outcome and what it wrote.
  std::pair<std::expected<void, std::string>, std::string> serve(const std::string& input,
                                                                 std::optional<std::string> token = "tok") {
    // A file as input has a definite end, so the server loop meets the end of its input and
    // returns, and block_on does not wait forever.
    test_support::write_text(dir / "in", input);
    base::fs::UniqueFd in(::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC));
    // Truncating matters when a test serves more than once: each run must show only its own
    // answers.
    base::fs::UniqueFd out(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // The server gets bare descriptors while the two owners stay in this scope, so both files
    // remain open until block_on returns.
    auto outcome = base::async::block_on(
        runtime.executor(), app::code_cli::serve_mcp(client, std::move(token), {.input = in.get(), .output = out.get()}));
    return {std::move(outcome), test_support::read_text(dir / "out")};
  }

  test_support::TempDir dir;
  ScriptedService service{dir / "code-service.sock"};
  base::http::Client client = app::code_cli::client(dir / "code-service.sock");
  base::async::Runtime runtime{2};
};

TEST_F(CodeClientTest, RequestSendsTheTokenAndBodyAndAnswersTheJson) {
  // The scripted body has a space and its keys out of order, so the sorted, compact form compared
  // below shows that the answer was parsed and not passed on as text.
  service.answer("POST", "/v1/code/sessions", {.status = 202, .headers = {}, .body = R"({"b":1, "a":2})", .delay = {}});
  const auto answer = send("POST", "/v1/code/sessions", json{{"cwd", "/w"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"a":2,"b":1})");
  const auto seen = service.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/code/sessions");
  EXPECT_EQ(seen[0].body, R"({"cwd":"/w"})");
  EXPECT_EQ(seen[0].headers.get("authorization").value_or(""), "Bearer tok");
  EXPECT_EQ(seen[0].headers.get("content-type").value_or(""), "application/json");

  // Nothing is scripted for this path, so the service answers 404. The request carries neither
  // token nor body, and so must have neither header.
  ASSERT_TRUE(send("GET", "/v1/code/health?x=1", std::nullopt, std::nullopt).error().starts_with("404"));
  EXPECT_FALSE(service.requests()[1].headers.get("authorization"));
  EXPECT_FALSE(service.requests()[1].headers.get("content-type"));
}

TEST_F(CodeClientTest, RequestFailures) {
  service.answer("POST", "/v1/code/conflict", {.status = 409, .headers = {}, .body = R"({"error": {"code":"x"}})", .delay = {}});
  service.answer("GET", "/v1/code/broken", {.status = 502, .headers = {}, .body = "upstream went away", .delay = {}});
  service.answer("GET", "/v1/code/empty", {.status = 200, .headers = {}, .body = "", .delay = {}});
  service.answer("GET", "/v1/code/odd", {.status = 599, .headers = {}, .body = "[]", .delay = {}});
  struct Case {
    const char* method;
    const char* path;
    std::string message;
  };
  // The first six are refused before anything is sent: the path must continue after "/v1/code/"
  // and may hold no "." or ".." segment, and the method must be a valid HTTP token. For an error
  // status the message is the code, the standard reason if there is one (599 has none) and the
  // body, written compactly if it is JSON. An empty body fails even with status 200, as an answer
  // has to be JSON.
  const Case cases[] = {
      {"GET", "/v1/desktop/health", "code-client only supports /v1/code routes"},
      {"GET", "/v1/code", "code-client only supports /v1/code routes"},
      {"GET", "/v1/code/../desktop/health", "code-client only supports /v1/code routes"},
      {"GET", "/v1/code/sessions/./x", "code-client only supports /v1/code routes"},
      {"GE T", "/v1/code/health", "invalid HTTP method"},
      {"", "/v1/code/health", "invalid HTTP method"},
      {"POST", "/v1/code/conflict", R"(409 Conflict: {"error":{"code":"x"}})"},
      {"GET", "/v1/code/broken", "502 Bad Gateway: upstream went away"},
      {"GET", "/v1/code/odd", "599: []"},
      {"GET", "/v1/code/empty", "error decoding response body: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const auto answer = send(c.method, c.path);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.message);
  }
  // Only the last four reached the service.
  EXPECT_EQ(service.requests().size(), 4u);
}

TEST_F(CodeClientTest, McpAnswersEachRequestOnItsOwnLine) {
  service.answer("POST", "/v1/code/sessions/abc/commands",
                 {.status = 202, .headers = {}, .body = R"({"status":"accepted"})", .delay = {}});
  // Of the twelve input lines seven are answered. The notification, the text that is not JSON, the
  // ping with nested params, the array and the "frob" without an id get nothing. An id of null
  // does count as an id, so that ping is answered. The last line has no newline and is still
  // handled.
  const auto [outcome, written] = serve(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      "not json\n" +
      (R"({"jsonrpc":"2.0","id":9,"method":"ping","params":)" + test_support::nested_arrays() + "}\n") +
      "[1,2]\n"
      R"({"jsonrpc":"2.0","method":"frob"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"frob"})"
      "\n"
      R"({"jsonrpc":"2.0","id":null,"method":"ping"})"
      "\n"
      R"({"jsonrpc":"2.0","id":"g","method":"tools/call","params":{"name":"code_get","arguments":{"session_id":"a/b"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call"})"
      "\n"
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"code_prompt","arguments":{"session_id":"abc","text":"hi","action":"compact"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":5,"method":"tools/list"})");
  ASSERT_TRUE(outcome) << outcome.error();
  std::vector<std::string> lines;
  // Splits the output at newlines; an answer without its closing newline fails the test.
  for (std::size_t start = 0; start < written.size();) {
    const auto end = written.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "unterminated answer";
    lines.push_back(written.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 7u) << written;
  // The client asked for 2024-11-05, and the server states its own protocol version instead of
  // repeating that one.
  EXPECT_EQ(lines[0],
            R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"pelorin-code","version":"1.0.0"}}})");
  EXPECT_EQ(lines[1], R"({"error":{"code":-32601,"message":"method not found"},"id":2,"jsonrpc":"2.0"})");
  EXPECT_EQ(lines[2], R"({"id":null,"jsonrpc":"2.0","result":{}})");
  // A tool that refuses gives a normal result marked isError, whereas an unknown method, as in the
  // second answer, gives a JSON-RPC error.
  EXPECT_EQ(lines[3],
            R"({"id":"g","jsonrpc":"2.0","result":{"content":[{"text":"invalid session_id","type":"text"}],"isError":true}})");
  EXPECT_EQ(lines[4],
            R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"unknown coding tool","type":"text"}],"isError":true}})");
  EXPECT_EQ(lines[5],
            R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"{\"status\":\"accepted\"}","type":"text"}],"isError":false,"structuredContent":{"status":"accepted"}}})");
  const auto list = json::parse(lines[6]);
  EXPECT_EQ(list["result"]["tools"], app::code_cli::tools());

  // Only code_prompt gets as far as the service; the invalid session id and the missing tool name
  // are settled by the server itself.
  const auto seen = service.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/code/sessions/abc/commands");
  EXPECT_EQ(json::parse(seen[0].body), json({{"action", "prompt"}, {"session_id", "abc"}, {"text", "hi"}}));
  EXPECT_EQ(seen[0].headers.get("authorization").value_or(""), "Bearer tok");
}

TEST_F(CodeClientTest, McpEndsWithTheInputOrItsFailure) {
  const auto [empty, nothing] = serve("");
  EXPECT_TRUE(empty);
  EXPECT_EQ(nothing, "");
  // Bytes that are not UTF-8 end the server with an error, unlike a line that is merely not JSON,
  // which is skipped. The ping before them has already been answered, and the one after them is
  // never reached.
  const auto [bad, before] = serve(R"({"id":1,"method":"ping"})"
                                   "\n\xff\xfe\n"
                                   R"({"id":2,"method":"ping"})"
                                   "\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(before, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");

  // A refusal fails the call, not the server.
  service.answer("GET", "/v1/code/sessions", {.status = 401, .headers = {}, .body = R"({"error":"no"})", .delay = {}});
  // The call leaves out its arguments altogether, which code_list accepts.
  const auto [ended, answers] = serve(R"({"id":1,"method":"tools/call","params":{"name":"code_list"}})");
  ASSERT_TRUE(ended);
  EXPECT_EQ(json::parse(answers)["result"]["content"][0]["text"], R"(401 Unauthorized: {"error":"no"})");
}

}  // namespace
