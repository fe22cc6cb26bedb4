// /api/window-references/… on the relay's real route table over the fake window service: the paths,
// actions and methods as one table, the screenshot's freshness and bytes, the statuses of the
// service's failures, and the guard and the missing service before any of it.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "relay/state/access.hpp"
#include "relay/state/capabilities.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/fake_window_service.hpp"
#include "tests/support/relay/relay_harness.hpp"

namespace {

namespace fs = std::filesystem;
using base::http::HeaderField;
using nlohmann::json;
using test_support::relay::FakeWindowService;
using Operation = FakeWindowService::Operation;

// Given to the relay as its key and sent as the bearer by call, so the two must stay the same.
constexpr const char* kKey = "window-routes-master-key";
// A plain pointer, so joining it to a literal needs a std::string first; joining it to id does
// not.
constexpr const char* kPrefix = "/api/window-references/";
// The fake's PNGs of 88 and 89 bytes in standard Base64.
constexpr const char* kAttachedBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAAB3RFWHRUaXRsZQBhTRXl+gAAAAxJREFUeNpjUEg4AAAB5AFBousyDAAAAABJRU5ErkJggg==";
constexpr const char* kLatestBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAACHRFWHRUaXRsZQBiYge2st0AAAAMSURBVHjaY3jgoAAAA0QBQU08Qz4AAAAASUVORK5CYII=";

// Runs a relay that listens on a port, with the fake window service behind it and one reference
// made for chat-a. The members are built in the order temp, windows, relay, and that order
// matters: the service's folder lies in temp, and the relay is given the service when it is built.
class WindowRoutes : public ::testing::Test {
 protected:
  explicit WindowRoutes(bool with_service = true)
      : windows(with_service ? std::make_shared<FakeWindowService>(temp / "window-references") : nullptr),
        relay({.support = temp / "support", .key = kKey, .windows = windows}) {
    // Without a service no reference can be made, and id stays empty.
    if (!windows) return;
    reference = windows->create_reference("chat-a", "", FakeWindowService::kEditorWindow).value().reference;
    id = reference.id;
  }

  // As a paired device acting for chat-a, unless other headers are given.
  test_support::http::Answer call(const std::string& method, const std::string& path,
                                  std::vector<HeaderField> headers = {{"authorization", std::string("Bearer ") + kKey},
                                                                      {"x-pelorin-session", "chat-a"}}) {
    auto answer = test_support::http::fetch(relay.port(), method, path, headers);
    EXPECT_TRUE(answer.has_value()) << answer.error();
    // A failed fetch is recorded above and becomes an empty answer, so the calling test goes on to
    // its own checks.
    return answer.value_or(test_support::http::Answer{});
  }

  // Parses without throwing; a body that is not JSON becomes a discarded value, which equals none
  // of the expected objects.
  static json body_of(const test_support::http::Answer& answer) { return json::parse(answer.body, nullptr, false); }

  test_support::TempDir temp;
  std::shared_ptr<FakeWindowService> windows;
  test_support::relay::RelayHarness relay;
  core::window::WindowReference reference;
  std::string id;
};

TEST_F(WindowRoutes, PathsActionsAndMethodsAsOneTable) {
  const json found = {{"reference", core::window::to_value(reference)}};
  const json resolved = {{"paths", core::window::to_value(reference.window.code_paths)},
                         {"referenceId", id},
                         {"sourceMachineId", FakeWindowService::kThisMac}};
  const json not_allowed = {{"error", "method not allowed"}};
  const json unknown_action = {{"error", "unknown window reference action"}};
  // Empty path segments are skipped, so a doubled slash before the id or one after it changes
  // nothing, and a path of slashes alone has no id and gets 400. Action names are matched with
  // their case, and a segment after a known action makes it unknown: Focus and focus/now both get
  // 404, where a known action with the wrong method gets 405.
  const struct {
    std::string method;
    std::string path;
    int status;
    json body;
  } cases[] = {
      {"GET", kPrefix + id, 200, found},
      {"GET", kPrefix + id + "/inspect", 200, found},
      {"GET", kPrefix + std::string("/") + id + "/", 200, found},
      {"GET", kPrefix + id + "/resolve-code", 200, resolved},
      {"POST", kPrefix + id + "/focus", 200, {{"focused", true}, {"referenceId", id}}},
      {"POST", kPrefix + id, 405, not_allowed},
      {"POST", kPrefix + id + "/inspect", 405, not_allowed},
      {"GET", kPrefix + id + "/focus", 405, not_allowed},
      {"GET", kPrefix + id + "/screenshot", 405, not_allowed},
      {"POST", kPrefix + id + "/resolve-code", 405, not_allowed},
      {"DELETE", kPrefix + id, 405, not_allowed},
      {"DELETE", kPrefix + id + "/focus", 405, not_allowed},
      {"POST", kPrefix + id + "/Focus", 404, unknown_action},
      {"POST", kPrefix + id + "/focus/now", 404, unknown_action},
      {"GET", kPrefix + id + "/", 200, found},
      {"GET", kPrefix + id + "/inspect/", 200, found},
      {"GET", kPrefix, 400, {{"error", "window reference id is required"}}},
      {"DELETE", std::string(kPrefix) + "//", 400, {{"error", "window reference id is required"}}},
  };
  // Seven rows are served, each with one call to the service; with the call that made the
  // reference the total below is 8.
  std::size_t served = 0;
  for (const auto& c : cases) {
    const auto answer = call(c.method, c.path);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(body_of(answer), c.body) << c.method << " " << c.path;
    EXPECT_EQ(answer.headers.get("content-type"), "application/json; charset=utf-8") << c.method << " " << c.path;
    if (c.status == 200) ++served;
  }
  // HEAD is refused even where GET is served. Only the status is compared, as an answer to HEAD
  // carries no body to read.
  EXPECT_EQ(call("HEAD", kPrefix + id).status, 405);
  EXPECT_EQ(call("HEAD", kPrefix + id + "/resolve-code").status, 405);
  // Refused requests never reach the service: its calls are the reference's making and the answers.
  EXPECT_EQ(windows->calls().size(), 1 + served);
}

TEST_F(WindowRoutes, ScreenshotFreshnessSelectsTheAttachedOrANewPicture) {
  // Only the exact value attached selects the attached picture; a missing, empty or differently
  // cased value takes a fresh one. The call field is the last word the fake records for the
  // capture, such as fresh.
  const struct {
    std::string query;
    std::string call;
    const char* data;
    bool stale;
  } cases[] = {
      {"?freshness=attached", "attached", kAttachedBase64, true},
      {"", "fresh", kLatestBase64, false},
      {"?freshness=latest", "fresh", kLatestBase64, false},
      {"?freshness=Attached", "fresh", kLatestBase64, false},
      {"?freshness=", "fresh", kLatestBase64, false},
  };
  for (const auto& c : cases) {
    const auto answer = call("POST", kPrefix + id + "/screenshot" + c.query);
    ASSERT_EQ(answer.status, 200) << c.query << " " << answer.body;
    EXPECT_EQ(body_of(answer), (json{{"image", {{"data", c.data}, {"mimeType", "image/png"}, {"type", "image"}}},
                                     {"reference", core::window::to_value(reference)},
                                     {"stale", c.stale}}))
        << c.query;
    EXPECT_EQ(windows->calls().back(), "capture chat-a " + id + " " + c.call) << c.query;
  }
  EXPECT_TRUE(fs::exists(windows->folder() / (id + "-latest.png")));

  // A capture that cannot be made now falls back to the attached picture, marked stale.
  windows->fail(Operation::fresh_capture, {500, "capture failed"});
  // Sent without a query, which got a fresh picture above; the body now carries the attached bytes
  // instead of the service's error.
  const auto fallback = body_of(call("POST", kPrefix + id + "/screenshot"));
  EXPECT_EQ(fallback["image"].value("data", ""), kAttachedBase64);
  EXPECT_EQ(fallback.value("stale", false), true);
}

TEST_F(WindowRoutes, ServiceFailuresTakeTheActionsStatusAndKeepTheirMessage) {
  // Made for chat-b while the calls act for chat-a, so it exists but is out of reach.
  const auto other_chat = windows->create_reference("chat-b", "", FakeWindowService::kTerminalWindow).value().reference.id;
  const auto foreign = windows->add_foreign_reference("chat-a").id;
  // Has the form of an id, wr_ and 32 hex digits, so it is looked up and not found, where
  // not-an-id is turned down for its form.
  const std::string missing = "wr_0123456789abcdef0123456789abcdef";
  // The same message gets 404 on a GET and 400 on a POST: the missing id is 404 when read and 400
  // when focused or captured.
  const struct {
    std::string method;
    std::string path;
    int status;
    std::string error;
  } cases[] = {
      {"GET", kPrefix + missing, 404, "window reference was not found"},
      {"GET", kPrefix + missing + "/resolve-code", 404, "window reference was not found"},
      {"POST", kPrefix + missing + "/focus", 400, "window reference was not found"},
      {"POST", kPrefix + missing + "/screenshot", 400, "window reference was not found"},
      {"GET", std::string(kPrefix) + "not-an-id", 404, "window reference id is invalid"},
      {"POST", std::string(kPrefix) + "not-an-id/screenshot", 400, "window reference id is invalid"},
      {"GET", kPrefix + other_chat, 404, "window reference is not available to this chat"},
      {"POST", kPrefix + other_chat + "/focus", 400, "window reference is not available to this chat"},
      {"POST", kPrefix + foreign + "/screenshot", 400, "the source Mac for this window reference is unavailable"},
  };
  for (const auto& c : cases) {
    const auto answer = call(c.method, c.path);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(body_of(answer), (json{{"error", c.error}})) << c.method << " " << c.path;
  }
  // Another Mac's reference still reads, and the failing service's own status is replaced.
  EXPECT_EQ(call("GET", kPrefix + foreign).status, 200);
  windows->fail(Operation::focus, {403, "accessibility is not allowed"});
  // The inspect operation stands behind resolve-code too: its 500 becomes 404 below while the
  // message stays, just as the 403 from focus becomes 400.
  windows->fail(Operation::inspect, {500, "store is broken"});
  EXPECT_EQ(call("POST", kPrefix + id + "/focus").status, 400);
  const auto broken = call("GET", kPrefix + id + "/resolve-code");
  EXPECT_EQ(broken.status, 404);
  EXPECT_EQ(body_of(broken), (json{{"error", "store is broken"}}));
}

TEST_F(WindowRoutes, TheChatsCredentialIsCheckedBeforeThePath) {
  // The capability is itself tied to chat-a, so it is served without a session header; a header
  // naming chat-a may go with it, and one naming chat-b is refused below.
  const auto capability = relay.state().access->capabilities->capability_for("chat-a");
  const HeaderField as_chat_a = {"authorization", "Bearer " + capability};
  EXPECT_EQ(call("GET", kPrefix + id, {as_chat_a}).status, 200);
  EXPECT_EQ(call("GET", kPrefix + id, {as_chat_a, {"x-pelorin-session", "chat-a"}}).status, 200);

  // Taken after the two served requests, so that any call added by a refusal shows up.
  const auto calls_before = windows->calls().size();
  // The master key needs a session header beside it and is not taken from the query. The last two
  // rows show the order of the checks: the bare prefix, 400 for an admitted caller, and the
  // unknown action Focus both answer 403 here.
  const struct {
    std::string path;
    std::vector<HeaderField> headers;
    int status;
    std::string error;
  } refusals[] = {
      {kPrefix, {}, 401, "invalid access key"},
      {kPrefix + id, {}, 401, "invalid access key"},
      {kPrefix + id, {{"authorization", "Bearer wrong"}, {"x-pelorin-session", "chat-a"}}, 401, "invalid access key"},
      {kPrefix + id, {{"authorization", std::string("Bearer ") + kKey}}, 401, "invalid access key"},
      {kPrefix + id + "?key=" + kKey, {{"x-pelorin-session", "chat-a"}}, 401, "invalid access key"},
      {kPrefix, {as_chat_a, {"x-pelorin-session", "chat-b"}}, 403, "capability is scoped to another session"},
      {kPrefix + id + "/Focus", {as_chat_a, {"x-pelorin-session", "chat-b"}}, 403,
       "capability is scoped to another session"},
  };
  for (const auto& r : refusals) {
    const auto answer = call("GET", r.path, r.headers);
    EXPECT_EQ(answer.status, r.status) << r.path;
    EXPECT_EQ(body_of(answer), (json{{"error", r.error}})) << r.path;
  }
  EXPECT_EQ(windows->calls().size(), calls_before);
}

class WindowRoutesWithoutService : public WindowRoutes {
 protected:
  WindowRoutesWithoutService() : WindowRoutes(false) {}
};

TEST_F(WindowRoutesWithoutService, EveryAuthenticatedRequestIsUnavailable) {
  // With a service the bare prefix would get 400; here the missing service is reported before the
  // id, action or method is judged.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", kPrefix}, {"GET", std::string(kPrefix) + "wr_x"}, {"POST", std::string(kPrefix) + "wr_x/focus"},
           {"DELETE", std::string(kPrefix) + "wr_x/nothing"}}) {
    const auto answer = call(method, path);
    EXPECT_EQ(answer.status, 503) << method << " " << path;
    EXPECT_EQ(body_of(answer), (json{{"error", "window references are unavailable on this Mac"}})) << path;
  }
  // The empty list replaces call's default headers, so nothing identifies the caller, and 401
  // comes before 503.
  EXPECT_EQ(call("GET", kPrefix, {}).status, 401);
}

}  // namespace
