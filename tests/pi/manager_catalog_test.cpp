// The daemon's model catalogue through the manager, and the move of a chat off a retired model when
// it is opened, against a daemon that answers as the test scripts it.
#include <atomic>
#include <set>

#include "tests/support/pi/fake_daemon_fixture.hpp"

namespace manager_test {
namespace {

namespace asio = boost::asio;
using core::models::ModelRef;
using nlohmann::json;
using test_support::FakeAgentd;

TEST_F(FakeDaemonTest, TheCatalogueKeepsTheModelsThatReadAndADefaultThatReads) {
  struct Case {
    std::string answer;
    std::size_t models;
    std::optional<ModelRef> default_model;
  };
  // The last entry has no provider, so two of the three are expected to remain: one bad entry must
  // not cost the others.
  const std::string two = R"([{"provider":"p","id":"m"},{"provider":"q","id":"n","free":true},{"id":"x"}])";
  // The list and the default are read independently. A default without an id is dropped while the
  // models stay, and a default without any list is kept. An answer that is an array instead of an
  // object gives an empty catalogue, not an error.
  const std::vector<Case> cases = {
      {R"({"models":)" + two + R"(,"default":{"provider":"p","id":"m"}})", 2, ModelRef{"p", "m"}},
      {R"({"models":)" + two + "}", 2, std::nullopt},
      {R"({"models":)" + two + R"(,"default":{"provider":"p"}})", 2, std::nullopt},
      {R"({"default":{"provider":"p","id":"m"}})", 0, ModelRef{"p", "m"}},
      {R"([{"provider":"p","id":"m"}])", 0, std::nullopt},
  };
  // Guards `answer`, which the test's coroutine writes and the daemon's handler reads.
  std::mutex lock;
  std::string answer;
  // Returning false tells the fixture that this handler did not answer the call; it must return
  // true after sending a reply.
  auto current = fake_current([&](FakeAgentd& daemon, const json& call) {
    if (call["method"] != "models.catalog") return false;
    std::lock_guard guard(lock);
    daemon.send(result(call, true, json::parse(answer)));
    return true;
  });
  auto manager = make_manager(env.config());
  run([&]() -> asio::awaitable<void> {
    for (const auto& c : cases) {
      {
        // The inner scope releases the lock before the await below. Held across it, the lock would
        // keep the handler from ever sending the answer being waited for.
        std::lock_guard guard(lock);
        answer = c.answer;
      }
      auto catalog = co_await manager->model_catalog();
      CO_ASSERT_VALUE(catalog);
      EXPECT_EQ(catalog->models.size(), c.models) << c.answer;
      EXPECT_EQ(catalog->default_model, c.default_model) << c.answer;
    }
  });
  EXPECT_EQ(calls_of(*current, "models.catalog").at(0)["params"], json::object());
}

// What the daemon says of the chat's model, what its catalogue lists, and how its model changes go.
struct Scenario {
  std::string name;
  ModelRef current = {};
  // The order carries no preference: with both targets listed, the local one comes first here and
  // the other is still chosen.
  std::vector<ModelRef> listed = {};
  int failed_changes = 0;                // the first ones fail with "… not found"
  std::string failure = "model caddo/pelorin-max not found";
  std::vector<std::string> methods = {};         // sent after "session.open"
  // Must be set wherever `methods` contains a model change, because the check of each such call
  // dereferences it.
  std::optional<ModelRef> chosen = std::nullopt;  // the model of every "session.setModel"
  std::optional<std::string> error = std::nullopt;  // the open's error
};

TEST_F(FakeDaemonTest, AnOpenMovesAChatOffARetiredModel) {
  const ModelRef retired{"pelorin-local", "qwen3-coder"};
  const ModelRef best{"caddo", "pelorin-max"};
  const ModelRef local{"pelorin-local", "local-quality"};
  const std::vector<std::string> moved = {"session.state", "models.catalog", "session.setModel"};
  // A model that is not retired costs no catalogue request. The local target does ask for the
  // catalogue, but finding nothing better than itself it sends no change. The last two scenarios
  // report the same error code and differ only in the text, so it is the "not found" wording that
  // earns the single retry; "busy now" fails the open at once.
  const std::vector<Scenario> scenarios = {
      {.name = "current model", .current = {"builtin", "offline"}, .listed = {best}, .methods = {"session.state"}},
      {.name = "both targets", .current = retired, .listed = {local, best}, .methods = moved, .chosen = best},
      {.name = "local target", .current = retired, .listed = {local, {"caddo", "other"}}, .methods = moved,
       .chosen = local},
      {.name = "no target", .current = retired, .listed = {{"caddo", "other"}},
       .methods = {"session.state", "models.catalog"}},
      {.name = "already the target", .current = local, .listed = {local},
       .methods = {"session.state", "models.catalog"}},
      {.name = "retried once", .current = retired, .listed = {best}, .failed_changes = 1,
       .methods = {"session.state", "models.catalog", "session.setModel", "session.setModel"}, .chosen = best},
      {.name = "failed twice", .current = retired, .listed = {best}, .failed_changes = 2,
       .methods = {"session.state", "models.catalog", "session.setModel", "session.setModel"}, .chosen = best,
       .error = "model caddo/pelorin-max not found"},
      {.name = "other failure", .current = retired, .listed = {best}, .failed_changes = 2, .failure = "busy now",
       .methods = moved, .chosen = best, .error = "busy now"},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    // Counts over the whole scenario and is not reset between the two opens of a failing one.
    std::atomic<int> changes{0};
    auto current = fake_current([&](FakeAgentd& daemon, const json& call) {
      const std::string method = call["method"];
      if (method == "session.state") {
        daemon.send(result(call, true, {{"model", {{"provider", s.current.provider}, {"id", s.current.id}}}}));
      } else if (method == "models.catalog") {
        json models = json::array();
        for (const auto& model : s.listed) models.push_back({{"provider", model.provider}, {"id", model.id}});
        daemon.send(result(call, true, {{"models", models}}));
      } else if (method == "session.setModel") {
        // The count is raised before the comparison. With one failure allowed, the first change
        // sees 1 <= 1 and fails, and the second sees 2 <= 1 and succeeds.
        daemon.send(++changes <= s.failed_changes ? failure(call, "not_found", s.failure)
                                                  : result(call, true, json::object()));
      } else {
        return false;
      }
      return true;
    });
    auto manager = make_manager(env.config());
    run([&]() -> asio::awaitable<void> {
      auto opened = co_await manager->open_session("s", std::nullopt);
      if (s.error) {
        CO_ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().message, *s.error);
        // The failure left no entry: the next open starts again with "session.open".
        (void)co_await manager->open_session("s", std::nullopt);
        EXPECT_EQ(calls_of(*current, "session.open").size(), 2u);
      } else {
        CO_ASSERT_VALUE(opened);
      }
      co_await manager->stop(true);
    });

    std::vector<std::string> sent;
    // The first "session.open" is skipped because nothing has been collected yet, and a later one
    // ends the list. This works since each scenario sends at least "session.state" after its open.
    for (const auto& method : methods_of(*current)) {
      if (method == "session.open" && !sent.empty()) break;  // the retry after a failed open
      if (method != "agentd.info" && method != "session.open") sent.push_back(method);
    }
    EXPECT_EQ(sent, s.methods);
    for (const auto& call : calls_of(*current, "session.state")) EXPECT_EQ(call["params"], (json{{"sessionId", "s"}}));
    for (const auto& call : calls_of(*current, "models.catalog")) EXPECT_EQ(call["params"], (json{{"sessionId", "s"}}));
    std::set<std::string> request_ids;
    for (const auto& call : calls_of(*current, "session.setModel")) {
      // The id is read from the call and put into the expected value, so any id passes while the
      // other members are fixed. A missing id still fails, since the expected object would then
      // hold an empty one that the call lacks.
      const std::string id = call["params"].value("requestId", "");
      request_ids.insert(id);
      EXPECT_EQ(call["params"], (json{{"modelId", s.chosen->id}, {"provider", s.chosen->provider}, {"requestId", id},
                                      {"sessionId", "s"}, {"type", "set_model"}}));
    }
    // For a failing scenario this spans both opens: "failed twice" has two changes from the first
    // and one from the second, and all three ids must differ.
    EXPECT_EQ(request_ids.size(), calls_of(*current, "session.setModel").size()) << "a retry needs a new request id";
  }
}

}  // namespace
}  // namespace manager_test
