/*
 * Drives the back end's calls against a fake admin server and checks the key each request carries,
 * the text a failure turns into and how many requests arrive. A typical test opens a settled back
 * end, so the bootstrap request and the bridge's first poll are already behind it, then scripts
 * answers and makes calls through the fixture. Server and secret store counters run from the
 * fixture's start, so expected counts include what opening did. The last test uses its own store
 * with a gate, to hold several threads at the moment the key is read.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <thread>

#include "core/bootstrap_info.hpp"
#include "tests/app/desktop/backend_fixture.hpp"

namespace desktop_test {
namespace {

using test_support::MemorySecretStore;
using test_support::desktop::json_answer;
using Json = nlohmann::json;

// A request without the header gives an empty string, so it still takes a place in the compared
// list and shows up as a mismatch.
std::string authorization(const test_support::http::ReceivedRequest& request) {
  return std::string(request.headers.get("authorization").value_or(""));
}

using BackendCallTest = BackendFixture;

// The back end cached k1 while opening, so the changed store goes unnoticed until a 401 makes it
// read again. The first call then sends k1, is refused, reads k2 and repeats itself, and the
// second call starts with k2.
TEST_F(BackendCallTest, RefusedKeyIsReadAgainOnceAndKeptForLaterCalls) {
  auto backend = open_settled();
  ASSERT_TRUE(backend);
  secrets_->put("relay-master-key", "k2");
  // Two answers serve three requests: the last answer of a script is given again for later
  // requests, so the second call also gets the 200.
  server_->script("GET", "group", {json_answer(401, R"({"error":"invalid access key"})"), json_answer(200, R"({"a":1})")});

  auto first = call<Json>(*backend, "GET", "group");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, Json({{"a", 1}}));
  auto second = call<Json>(*backend, "GET", "group");
  ASSERT_TRUE(second) << second.error();

  // One read for the bootstrap record, one after the refusal, none for the later call.
  EXPECT_EQ(secrets_->count(MemorySecretStore::Operation::get), 2U);
  std::vector<std::string> sent;
  for (const auto& request : server_->requests()) {
    // Opening has sent requests of its own, so the list is narrowed to this route. Scripts name
    // the route alone, while a received target carries the /v1/desktop/ prefix.
    if (request.target == "/v1/desktop/group") sent.push_back(authorization(request));
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"Bearer k1", "Bearer k2", "Bearer k2"}));
}

// One scripted failure, with the text the caller must get and the number of requests the path must
// see: two for a 401, which is tried again after a key read, and one for other statuses.
struct FailureCase {
  const char* name;
  std::vector<test_support::http::ScriptedAnswer> answers;
  std::string expected;
  std::size_t requests;
};

TEST_F(BackendCallTest, FailedAnswersBecomeOneLineOfText) {
  // The service's own text is used when the body is a JSON object whose error member is a string.
  // A number, an array, plain text or an empty body falls back to the fixed sentence, so the
  // caller has something to show in each case.
  const std::vector<FailureCase> cases = {
      {"refused twice", {json_answer(401, R"({"error":"x"})")}, "x", 2},
      {"refused twice, no text", {json_answer(401, "")}, "coding service refused the request", 2},
      {"error with more members", {json_answer(404, R"({"error":"machine name is invalid","more":1})")},
       "machine name is invalid", 1},
      {"numeric error", {json_answer(500, R"({"error":5})")}, "coding service refused the request", 1},
      {"plain text", {json_answer(500, "error")}, "coding service refused the request", 1},
      {"array", {json_answer(500, R"(["error"])")}, "coding service refused the request", 1},
      {"redirect", {json_answer(302, "")}, "coding service refused the request", 1},
  };
  auto backend = open_settled();
  ASSERT_TRUE(backend);
  for (const auto& c : cases) {
    // The index within the vector gives each case its own path, such as case/0 and case/1, so
    // neither scripts nor request counts carry over from one case to the next. The subtraction
    // works because c refers to the element itself, not to a copy.
    const std::string path = std::string("case/") + std::to_string(&c - cases.data());
    server_->script("GET", path, c.answers);
    auto answer = call<Json>(*backend, "GET", path);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.expected) << c.name;
    EXPECT_EQ(server_->count(path), c.requests) << c.name;
  }
}

// A status of 200 is not enough: the body must also convert to the type asked for. An object is no
// list of strings, an empty body is not JSON, and a record with nothing but a port lacks other
// members. The error is compared by its prefix because the rest is detail from the conversion.
TEST_F(BackendCallTest, AnswerOfTheWrongShapeIsInvalidData) {
  auto backend = open_settled();
  ASSERT_TRUE(backend);
  server_->script("GET", "open-requests", {json_answer(200, R"({"a":1})")});
  server_->script("GET", "empty", {json_answer(200, "")});
  server_->script("GET", "null", {json_answer(200, "null")});
  // The back end read its own bootstrap record while opening, so this new script affects just the
  // call below.
  server_->script("GET", "bootstrap", {json_answer(200, R"({"port":1})")});

  const auto list = call<std::vector<std::string>>(*backend, "GET", "open-requests");
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().starts_with("coding service returned invalid data: ")) << list.error();
  const auto empty = call<Json>(*backend, "GET", "empty");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with("coding service returned invalid data: ")) << empty.error();
  const auto record = call<core::BootstrapInfo>(*backend, "GET", "bootstrap");
  ASSERT_FALSE(record);
  EXPECT_TRUE(record.error().starts_with("coding service returned invalid data: ")) << record.error();
  // The word null is a complete JSON document, so it succeeds as Json where the empty body fails.
  EXPECT_TRUE(call<Json>(*backend, "GET", "null"));
}

TEST_F(BackendCallTest, RetriedPostSendsTheSameBody) {
  auto backend = open_settled();
  ASSERT_TRUE(backend);
  server_->script("POST", "group/rename/m1", {json_answer(401, "{}"), json_answer(200, "{}")});
  // The first send must not use up the body, since the 401 makes the same call send it a second
  // time.
  ASSERT_TRUE(call<Json>(*backend, "POST", "group/rename/m1", Json{{"name", "Studio \"2\""}, {"a", 1}}));
  const auto requests = server_->requests();
  // Stepping back two from the end is valid only when there are at least two requests.
  ASSERT_GE(requests.size(), 2U);
  for (auto it = requests.end() - 2; it != requests.end(); ++it) {
    EXPECT_EQ(it->method, "POST");
    // The JSON object keeps its members sorted by name, so a comes before name although the call
    // lists them the other way round.
    EXPECT_EQ(it->body, R"({"a":1,"name":"Studio \"2\""})");
    EXPECT_EQ(it->headers.get("content-type").value_or(""), "application/json");
  }
}

TEST_F(BackendCallTest, GoneServiceIsUnavailableAfterOneAttemptAndTheKeyStaysCached) {
  auto backend = open_settled();
  ASSERT_TRUE(backend);
  // The server goes first and its socket file second, so nothing is left to connect to. That is no
  // refusal of the key, which is why the store's count stays at the one read made while opening.
  server_.reset();
  std::filesystem::remove(socket());
  const auto answer = call<Json>(*backend, "GET", "group");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("coding service unavailable: ")) << answer.error();
  EXPECT_EQ(secrets_->count(MemorySecretStore::Operation::get), 1U);
}

TEST_F(BackendCallTest, PathsThatCouldReachAnotherRouteAreNeverSent) {
  auto backend = open_settled();
  ASSERT_TRUE(backend);
  // Opening has already sent requests, so the check is that the total does not move.
  const std::size_t before = server_->requests().size();
  // The list covers dot segments, empty segments at the start, middle and end, query and fragment
  // marks, an escape cut short, a space, a byte outside ASCII and the empty path.
  for (const char* path : {"group/remove/..", "group/remove/../../health", "group/remove/", "group/remove/.",
                           "group/rename/a?b=1", "group/rename/a#b", "group/remove/a%2", "group/remove/a b",
                           "group/remove/\xc3\xa9", "/group", "group//remove", ""}) {
    const auto answer = call<Json>(*backend, "POST", path, Json::object());
    ASSERT_FALSE(answer) << path;
    EXPECT_EQ(answer.error(), "coding service route is invalid") << path;
  }
  EXPECT_EQ(server_->requests().size(), before);
}

TEST_F(BackendCallTest, MissingKeyFailsTheInstallationBeforeAnythingIsSent) {
  // The key must go before opening, because the bootstrap request is the first to need it; once
  // cached, its absence would not be noticed.
  secrets_->remove("relay-master-key");
  auto backend = open();
  ASSERT_FALSE(backend);
  EXPECT_EQ(backend.error(), "coding service access key is unavailable");
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(BackendCallTest, SecretStoreFailureIsTheCallsText) {
  auto backend = open_settled();
  ASSERT_TRUE(backend);
  // The cached k1 still serves the first send, so the failing store comes into play only when the
  // 401 forces another read. The caller then gets the store's message, not the text for a refused
  // request.
  secrets_->fail(MemorySecretStore::Operation::get, "Keychain: locked");
  server_->script("GET", "group", {json_answer(401, "{}")});
  const auto answer = call<Json>(*backend, "GET", "group");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), store::StoreError{store::StoreError::Keychain{"Keychain: locked"}}.message());
}

// A store whose reads wait at a gate, so several first requests meet at the credential lock.
class GatedSecretStore : public store::SecretStore {
 public:
  std::string describe() const override { return "gated"; }
  // The read is counted before it waits, so a test can see a reader that is still held at the
  // gate. Waiting releases the lock, which lets further readers in to be counted too. Whether to
  // fail is decided after the gate opens, and the name asked for plays no part.
  std::expected<std::optional<std::string>, store::StoreError> get(std::string_view) override {
    std::unique_lock hold(lock_);
    ++reads_;
    // One condition variable serves both held readers and wait_for_reads, so all waiters are woken
    // and each checks its own condition.
    changed_.notify_all();
    changed_.wait(hold, [this] { return open_; });
    if (failing_) return std::unexpected(store::StoreError{store::StoreError::Keychain{"locked"}});
    return std::optional<std::string>("k1");
  }
  std::expected<void, store::StoreError> set(std::string_view, std::string_view) override { return {}; }
  std::expected<void, store::StoreError> remove(std::string_view) override { return {}; }

  // Closing wakes nobody, as it can only turn a waiter's condition false.
  void close() { std::lock_guard hold(lock_); open_ = false; }
  void open() { std::lock_guard hold(lock_); open_ = true; changed_.notify_all(); }
  void fail(bool failing) { std::lock_guard hold(lock_); failing_ = failing; }
  int reads() { std::lock_guard hold(lock_); return reads_; }
  // Returns once that many reads have begun; they may still be held at the gate.
  void wait_for_reads(int count) {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [&] { return reads_ >= count; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = true;
  bool failing_ = false;
  int reads_ = 0;
};

TEST_F(BackendCallTest, ConcurrentFirstCallsReadTheStoreOnce) {
  auto gated = std::make_shared<GatedSecretStore>();
  auto opened = app::desktop::Backend::open(
      app_, native_.native(),
      {.socket = socket(), .secrets = gated, .executor = runtime_.executor(), .timings = quiet()});
  ASSERT_TRUE(opened) << opened.error();
  auto backend = *opened;
  // This back end did not come from the fixture's open, so it is added by hand for the destructor
  // to wait on.
  opened_.push_back(backend);
  // Empty the cache: a refusal, then a read that fails, leaves nothing cached.
  gated->fail(true);
  server_->script("GET", "forget", {json_answer(401, "{}")});
  ASSERT_FALSE(call<Json>(*backend, "GET", "forget"));
  gated->fail(false);
  // The store has been read by the opening and by the refusal, so later counts are compared with
  // this one.
  const int before = gated->reads();

  // The gate closes before the callers start, which holds the first of them inside its read while
  // the others arrive.
  gated->close();
  server_->script("GET", "group", {json_answer(200, "{}")});
  std::vector<std::thread> callers;
  std::vector<bool> succeeded(4);
  for (std::size_t i = 0; i < succeeded.size(); ++i) {
    callers.emplace_back([&, i] { succeeded[i] = call<Json>(*backend, "GET", "group").has_value(); });
  }
  gated->wait_for_reads(before + 1);
  // Give the other callers time to reach the lock; a read of theirs would show up as a second read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  gated->open();
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(succeeded, std::vector<bool>(4, true));
  // One more read for four calls means that the waiting callers took the key the first one had
  // fetched.
  EXPECT_EQ(gated->reads(), before + 1);
}

}  // namespace
}  // namespace desktop_test
