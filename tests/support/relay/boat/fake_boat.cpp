/*
 * Serves a scripted sandbox API from one block of state that the test thread and the route handler
 * share under a mutex. A request is recorded first, then its key is checked, then an answer
 * scripted for that exact call is looked for, and failing that the fake works one out from its
 * sandbox records, changing them as it goes. The test's side sets scripts up through the same lock
 * and reads the recorded requests back, at once or by waiting on a condition variable that each
 * arrival signals.
 */
#include "tests/support/relay/boat/fake_boat.hpp"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "base/http/router.hpp"

namespace asio = boost::asio;

namespace test_support::boat {

// The lock guards the scripts, answers and requests alike. No run in scripts is ever empty:
// script() refuses an empty one, creation and stop store exactly one record, and a GET drops a
// record only while another follows. The calls to front() depend on this.
struct FakeBoat::State {
  mutable std::mutex lock;
  mutable std::condition_variable arrived;
  std::map<std::string, std::vector<nlohmann::json>> scripts;  // the current record first
  std::optional<SshHost> ssh;
  std::map<std::string, test_support::http::ScriptedAnswer> answers;
  std::optional<nlohmann::json> listed;
  std::vector<Request> requests;
  int created = 0;
};

namespace {

using base::http::Response;
using test_support::http::ScriptedAnswer;

constexpr std::string_view kApi = "/api/v1";

ScriptedAnswer json_answer(std::uint16_t status, const nlohmann::json& body) {
  return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body.dump(), .delay = {}};
}

ScriptedAnswer error_answer(std::uint16_t status, const char* code, const char* message) {
  return json_answer(status, {{"error", {{"code", code}, {"message", message}}}});
}

// A missing header reads as an empty text, so a recorded request does not tell absent from empty.
std::string header(const base::http::Request& request, const char* name) {
  return std::string(request.headers.get(name).value_or(""));
}

// The answer of the fake itself, with the state locked.
ScriptedAnswer answer_locked(FakeBoat::State& state, const std::string& method, const std::string& path,
                             const std::string& body) {
  const std::string prefix = "/sandboxes/";
  if (method == "GET" && path == "/sandboxes") {
    // An empty array set through list() still counts as set and hides the scripted sandboxes.
    if (state.listed) return json_answer(200, {{"sandboxes", *state.listed}});
    nlohmann::json sandboxes = nlohmann::json::array();
    for (const auto& [id, records] : state.scripts) sandboxes.push_back(records.front());
    return json_answer(200, {{"sandboxes", sandboxes}});
  }
  // The request body is not looked at, and the idempotency key is only recorded, so a repeated
  // call makes another VM: bx_new1, then bx_new2.
  if (method == "POST" && path == "/sandboxes") {
    // A new VM, running at once, named in the order of creation.
    const std::string id = "bx_new" + std::to_string(++state.created);
    nlohmann::json record = {{"id", id}, {"state", "running"}};
    if (state.ssh) record["sshEndpoint"] = state.ssh->endpoint;
    state.scripts[id] = {record};
    return json_answer(200, {{"sandbox", record}});
  }
  if (!path.starts_with(prefix)) return error_answer(404, "not_found", "no such route");
  // "/sandboxes/bx_new1/sshkey" gives the id "bx_new1" and the action "sshkey"; without a second
  // slash the action is empty and the call is about the sandbox itself.
  const std::string rest = path.substr(prefix.size());
  const auto slash = rest.find('/');
  const std::string id = rest.substr(0, slash);
  const std::string action = slash == std::string::npos ? "" : rest.substr(slash + 1);
  const auto found = state.scripts.find(id);
  if (found == state.scripts.end()) return error_answer(404, "not_found", "no such sandbox");
  auto& records = found->second;
  if (method == "GET" && action.empty()) {
    const nlohmann::json current = records.front();
    // With the run [starting, running] the first GET answers starting and drops it, and each later
    // GET answers running. Listing the sandboxes does not move a run on.
    if (records.size() > 1) records.erase(records.begin());
    return json_answer(200, {{"sandbox", current}});
  }
  if (method == "PATCH" && action.empty()) {
    // Parsing without exceptions: a malformed body gives a value that is not an object, which
    // leaves the record as it was and still answers 200.
    const auto changes = nlohmann::json::parse(body, nullptr, false);
    // Merges top-level fields into the current record only; records further on in the run do not
    // get the change.
    if (changes.is_object()) records.front().update(changes);
    return json_answer(200, {{"sandbox", records.front()}});
  }
  if (method == "POST" && action == "resume") return json_answer(200, {{"ok", true}});
  if (method == "POST" && action == "desktop") return json_answer(200, {{"desktopUrl", "https://desk.example/" + id}});
  if (method == "POST" && action == "stop") {
    // The rest of the run is dropped along with the current record, so later GETs keep answering
    // "stopped" until a PATCH or a new script changes it.
    nlohmann::json stopped = records.front();
    stopped["state"] = "stopped";
    records = {stopped};
    return json_answer(200, {{"ok", true}});
  }
  if (method == "POST" && action == "sshkey") {
    if (!state.ssh) return error_answer(500, "no_ssh", "the fake has no SSH host");
    const auto request = nlohmann::json::parse(body, nullptr, false);
    if (!request.is_object() || !request.contains("key") || !request["key"].is_string()) {
      return error_answer(400, "bad_key", "key must be a text");
    }
    // Appending keeps the keys registered earlier. The stream closes when this function returns,
    // before the response goes out, so a client that has its answer can log in with the key.
    std::ofstream keys(state.ssh->authorized_keys, std::ios::app);
    keys << request["key"].get<std::string>() << "\n";
    return json_answer(200, {{"hostKey", state.ssh->host_key}, {"sshEndpoint", state.ssh->endpoint}, {"machineIp", "127.0.0.1"}});
  }
  return error_answer(404, "not_found", "no such route");
}

// Picks the answer under the lock but sends it after the lock is released, so that an answer with
// a delay does not hold up other requests or the test, and no mutex is held across a suspension.
asio::awaitable<Response> respond(std::shared_ptr<FakeBoat::State> state, base::http::Request& request) {
  ScriptedAnswer scripted;
  {
    const std::lock_guard hold(state->lock);
    // The route matches only below the prefix, so cutting its length is in range:
    // "/api/v1/sandboxes?limit=5" becomes "/sandboxes?limit=5". That form, query included, is what
    // gets recorded and matched against scripted calls; the fake's own answers use the path
    // without the query.
    const std::string target = request.target.substr(kApi.size());
    // Recorded before the key is checked, so a test also sees the calls that were refused with
    // 401.
    state->requests.push_back({request.method_name, target, header(request, "Authorization"),
                               header(request, "Idempotency-Key"), header(request, "User-Agent"), request.body});
    state->arrived.notify_all();
    const std::string path(std::string_view(target).substr(0, target.find('?')));
    if (header(request, "Authorization") != std::string("Bearer ") + kBoatKey) {
      scripted = error_answer(401, "unauthorized", "bad key");
    } else if (const auto found = state->answers.find(request.method_name + " " + target); found != state->answers.end()) {
      // A scripted answer replaces the fake's handling altogether: a scripted "POST /sandboxes"
      // creates no sandbox.
      scripted = found->second;
    } else {
      scripted = answer_locked(*state, request.method_name, path, request.body);
    }
  }
  co_return co_await test_support::http::scripted_response(std::move(scripted));
}

}  // namespace

// The handler holds its own reference to the state rather than to the fake, so a request still
// being answered keeps the state alive.
FakeBoat::FakeBoat() : state_(std::make_shared<State>()) {
  base::http::Router router;
  auto added = router.add(base::http::MethodSet::any(), std::string(kApi) + "/{*rest}",
                          [state = state_](base::http::Request& request) { return respond(state, request); });
  if (!added) throw std::runtime_error("fake sandbox service routes: " + added.error());
  service_ = std::make_unique<http::FakeService>(std::move(router));
}

FakeBoat::~FakeBoat() = default;

void FakeBoat::script(const std::string& id, std::vector<nlohmann::json> records) {
  if (records.empty()) throw std::invalid_argument("a sandbox needs a record");
  const std::lock_guard hold(state_->lock);
  state_->scripts[id] = std::move(records);
}

// Reads the endpoint in a scope of its own because script() takes the same mutex, which is not
// recursive. The endpoint is copied into the record now: call serve_ssh() first, or it stays
// empty.
void FakeBoat::running(const std::string& id) {
  std::string endpoint;
  {
    const std::lock_guard hold(state_->lock);
    if (state_->ssh) endpoint = state_->ssh->endpoint;
  }
  script(id, {{{"id", id}, {"name", "test " + id}, {"state", "running"}, {"sshEndpoint", endpoint}}});
}

void FakeBoat::serve_ssh(SshHost host) {
  const std::lock_guard hold(state_->lock);
  state_->ssh = std::move(host);
}

void FakeBoat::answer(const std::string& call, test_support::http::ScriptedAnswer scripted) {
  const std::lock_guard hold(state_->lock);
  state_->answers[call] = std::move(scripted);
}

void FakeBoat::list(nlohmann::json sandboxes) {
  const std::lock_guard hold(state_->lock);
  state_->listed = std::move(sandboxes);
}

std::vector<FakeBoat::Request> FakeBoat::requests() const {
  const std::lock_guard hold(state_->lock);
  return state_->requests;
}

std::vector<std::string> FakeBoat::calls() const {
  std::vector<std::string> calls;
  for (const auto& request : requests()) calls.push_back(request.method + " " + request.target);
  return calls;
}

// The text must match in full, query included: "GET /sandboxes" does not count "GET
// /sandboxes?limit=5".
std::size_t FakeBoat::count(const std::string& call) const {
  std::size_t n = 0;
  for (const auto& made : calls()) n += made == call ? 1 : 0;
  return n;
}

// Looks at all requests recorded so far, so a call that came in earlier returns true at once. The
// handler keeps the lock until it has chosen its answer, so the fake's state already reflects the
// call by then, though the client may not have the response yet.
bool FakeBoat::wait_for(const std::string& call, std::chrono::milliseconds limit) const {
  std::unique_lock hold(state_->lock);
  return state_->arrived.wait_for(hold, limit, [&] {
    return std::ranges::any_of(state_->requests, [&](const Request& made) { return made.method + " " + made.target == call; });
  });
}

// Reads without moving the run on; an unknown id gives a JSON null.
nlohmann::json FakeBoat::record(const std::string& id) const {
  const std::lock_guard hold(state_->lock);
  const auto found = state_->scripts.find(id);
  return found == state_->scripts.end() ? nlohmann::json() : found->second.front();
}

}  // namespace test_support::boat
