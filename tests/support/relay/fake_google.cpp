/*
 * Plays the consent page, the token endpoint and the mail API from fixed data on one local HTTP
 * service. Consent redirects with "code-good", the token endpoint turns that code or the refresh
 * token "r1" into "tok-good", and the mail routes answer fully to that access token alone.
 * Handlers and test methods share one State: settings flow from the test to the handlers, and
 * recorded requests flow back. Token and mail requests are recorded before they are judged, so
 * refused ones show up too.
 */
#include "tests/support/relay/fake_google.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/async/deadline.hpp"
#include "base/http/router.hpp"
#include "base/text/base64.hpp"
#include "base/url_form.hpp"

namespace test_support::relay {

namespace {

using nlohmann::json;
namespace asio = boost::asio;

constexpr const char* kJsonType = "application/json; charset=utf-8";

// `valid` says only that the header had the Bearer form; gmail decides whether the text is
// accepted.
struct Token {
  bool valid = false;
  std::string text;
};

// Swaps in the two URL characters but leaves the "=" padding: the four bytes of "Hi!!" become
// "SGkhIQ==".
std::string padded_url_base64(std::string_view text) {
  auto encoded = base::base64::encode(text);
  std::ranges::replace(encoded, '+', '-');
  std::ranges::replace(encoded, '/', '_');
  return encoded;
}

json headers(std::string_view from, std::string_view subject) {
  return json::array({{{"name", "From"}, {"value", from}},
                      {{"name", "To"}, {"value", "ana@example.com"}},
                      {{"name", "Date"}, {"value", "Mon, 5 Jan 2026 10:00:00 +0000"}},
                      {{"name", "Subject"}, {"value", subject}}});
}

json text_part(std::string_view type, std::string_view data) {
  return {{"mimeType", type}, {"body", {{"size", data.size()}, {"data", data}}}};
}

json full_message(std::string_view id, std::string_view subject, json payload) {
  // The headers sit on the outermost payload, whether it is a single part or a multipart.
  payload["headers"] = headers("Bo <bo@example.com>", subject);
  return {{"id", id}, {"threadId", "t"}, {"labelIds", {"INBOX"}}, {"payload", std::move(payload)}};
}

// The full threads of the mailbox, by ID.
std::optional<json> full_thread(const std::string& id) {
  // Each known ID stands for one shape of body. An unknown one returns nothing, and gmail then
  // falls through to its closing 404.
  std::vector<json> messages;
  if (id == "t-mime") {
    json payload{{"mimeType", "multipart/alternative"},
                 {"parts", json::array({text_part("text/plain", base::base64::encode_url("Plain hello\r\nSecond line")),
                                        text_part("text/html", base::base64::encode_url("<p>Html hello</p>"))})}};
    messages.push_back(full_message("m-mime", "Both kinds", std::move(payload)));
  } else if (id == "t-html") {
    // There is no plain part to fall back on, and the markup carries an entity, a line break tag,
    // a newline and a tab.
    const auto html = "<p>Hello &amp;<b>bold</b></p><br>\n<p>Second\tpart</p>";
    messages.push_back(full_message("m-html", "Only HTML", text_part("text/html", base::base64::encode_url(html))));
  } else if (id == "t-padded" || id == "t-unpadded") {
    // Both threads carry the same text, so whoever reads them must get "Hi!!" with or without the
    // trailing "=".
    const auto data = id == "t-padded" ? padded_url_base64("Hi!!") : base::base64::encode_url("Hi!!");
    messages.push_back(full_message("m-pad", "Padding", text_part("text/plain", data)));
  } else if (id == "t-plus") {
    // The data holds "+" and "/", which the URL alphabet would write as "-" and "_", so a strict
    // base64url reader would refuse it.
    messages.push_back(full_message("m-plus", "Plus", text_part("text/plain", "SGk+Pz8/")));
  } else if (id == "t-long") {
    std::string body;
    // Each é is two bytes in UTF-8, so the body has 10,000 characters but 20,000 bytes, and a cut
    // at an odd byte would split one.
    for (int i = 0; i < 10'000; ++i) body += "é";
    messages.push_back(full_message("m-long", "Long", text_part("text/plain", base::base64::encode_url(body))));
  } else {
    return std::nullopt;
  }
  return json{{"id", id}, {"historyId", "1"}, {"messages", std::move(messages)}};
}

json metadata_message(std::string_view id, std::string_view from, std::string_view subject, json labels) {
  return {{"id", id},
          {"labelIds", std::move(labels)},
          {"snippet", std::string("About ") + std::string(subject)},
          {"payload", {{"headers", json::array({{{"name", "FROM"}, {"value", from}},
                                                 {{"name", "Subject"}, {"value", subject}},
                                                 {{"name", "Date"}, {"value", "Tue, 6 Jan 2026 09:00:00 +0000"}}})}}}};
}

// t1 has an unread first message and a read last one; t2's last message is unread.
json metadata_thread(const std::string& id) {
  json messages = json::array();
  if (id == "t1") {
    messages.push_back(metadata_message("m1a", "Cy <cy@example.com>", "Old news", {"UNREAD", "INBOX"}));
    messages.push_back(metadata_message("m1b", "Di <di@example.com>", "Re: Old news", {"INBOX"}));
  } else if (id == "t2") {
    messages.push_back(metadata_message("m2", "Ed <ed@example.com>", "Lunch?", {"INBOX", "UNREAD"}));
  } else {
    // Any other ID gets one read message made from it: "t3" gives message "m-t3" with the subject
    // "Thread t3".
    messages.push_back(metadata_message("m-" + id, "Fay <fay@example.com>", "Thread " + id, {"INBOX"}));
  }
  return {{"id", id}, {"historyId", "1"}, {"messages", std::move(messages)}};
}

base::http::Response answer(std::uint16_t status, std::string body, std::string type = kJsonType) {
  base::http::Response response;
  response.status = status;
  // An empty type leaves the header out altogether, as the 302 and 204 answers need.
  if (!type.empty()) response.headers.add("content-type", std::move(type));
  response.body = std::move(body);
  return response;
}

base::http::Response json_answer(std::uint16_t status, const json& value) { return answer(status, value.dump()); }

}  // namespace

// The route handlers hold this by shared pointer as well as FakeGoogle. `lock` guards everything
// but the two atomic counters.
struct FakeGoogle::State {
  mutable std::mutex lock;
  TokenMode token_mode = TokenMode::answer;
  std::chrono::milliseconds hang{10'000};
  // Long enough for metadata requests sent together to overlap, which is what most_in_flight
  // measures.
  std::chrono::milliseconds metadata_delay{100};
  bool profile_failing = false;
  std::vector<std::string> consent_queries;
  std::vector<http::ReceivedRequest> token_requests;
  std::vector<http::ReceivedRequest> gmail_requests;
  std::vector<std::string> drafts;
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};

  void record(std::vector<http::ReceivedRequest>& into, const base::http::Request& request) {
    // Takes the lock itself, so a caller must not be holding it.
    const std::lock_guard hold(lock);
    into.push_back({request.method_name, request.target, request.headers, request.body});
  }
};

namespace {

using SharedState = std::shared_ptr<FakeGoogle::State>;

asio::awaitable<base::http::Response> consent(SharedState state, base::http::Request& request) {
  {
    const std::lock_guard hold(state->lock);
    state->consent_queries.emplace_back(request.query());
  }
  std::string redirect_uri;
  std::string state_value;
  for (const auto& [name, value] : base::url::form_pairs(request.query())) {
    // If a name is repeated, the first value that is not empty counts.
    if (name == "redirect_uri" && redirect_uri.empty()) redirect_uri = value;
    if (name == "state" && state_value.empty()) state_value = value;
  }
  // A redirect address that already has a query is extended: "/cb" continues with
  // "?code=code-good" and "/cb?x=1" with "&code=code-good". The caller's state follows,
  // form-encoded.
  std::string location = redirect_uri + (redirect_uri.find('?') == std::string::npos ? "?" : "&");
  location += base::url::form_text({{"code", "code-good"}, {"state", state_value}});
  auto response = answer(302, "", "");
  response.headers.add("location", location);
  co_return response;
}

asio::awaitable<base::http::Response> token(SharedState state, base::http::Request& request) {
  state->record(state->token_requests, request);
  FakeGoogle::TokenMode mode;
  std::chrono::milliseconds hang;
  {
    // Copied out so that the lock is not held over the co_await below, where the coroutine may
    // resume on another thread and the test may want to change the settings.
    const std::lock_guard hold(state->lock);
    mode = state->token_mode;
    hang = state->hang;
  }
  // Hanging only delays: once the time is up, the usual answer is still given.
  if (mode == FakeGoogle::TokenMode::hang) co_await base::async::sleep_for(hang);
  std::string grant;
  std::string code;
  std::string refresh;
  for (const auto& [name, value] : base::url::form_pairs(request.body)) {
    if (name == "grant_type") grant = value;
    if (name == "code") code = value;
    if (name == "refresh_token") refresh = value;
  }
  const std::string scope = "https://www.googleapis.com/auth/gmail.readonly https://www.googleapis.com/auth/gmail.compose "
                            "https://www.googleapis.com/auth/gmail.modify";
  base::http::Response response;
  // The grant type and its credential must both fit. A refresh token sent with
  // "authorization_code" ends in the 400 below.
  if (grant == "authorization_code" && code == "code-good") {
    response = json_answer(200, {{"access_token", "tok-good"}, {"expires_in", 3599}, {"refresh_token", "r1"},
                                 {"scope", scope}, {"token_type", "Bearer"}});
  } else if (grant == "refresh_token" && refresh == "r1") {
    // Unlike the first exchange, this reply has no refresh_token, so the client has to keep the
    // "r1" it was given.
    response = json_answer(200, {{"access_token", "tok-good"}, {"expires_in", 3599}, {"scope", scope},
                                 {"token_type", "Bearer"}});
  } else {
    response = json_answer(400, {{"error", "invalid_grant"}, {"error_description", "Bad Request"}});
  }
  // A marker header on every token answer, by which a test can tell whether the upstream headers
  // leak through.
  response.headers.add("x-google-only", "never passed on");
  // The two content type modes spoil only this header. Status and body stay as chosen above, for
  // refusals as well.
  if (mode == FakeGoogle::TokenMode::no_content_type) response.headers.remove("content-type");
  if (mode == FakeGoogle::TokenMode::control_content_type) response.headers.set("content-type", "application/json\x01");
  co_return response;
}

Token bearer(const base::http::Request& request) {
  const auto header = request.headers.get("authorization");
  if (!header || !header->starts_with("Bearer ")) return {};
  // "Bearer " is seven characters, so "Bearer tok-good" yields "tok-good". With nothing after the
  // space the text is empty, and gmail answers 401.
  return {true, std::string(header->substr(7))};
}

asio::awaitable<base::http::Response> metadata(SharedState state, std::string id) {
  const int now = ++state->in_flight;
  // Raises the maximum to `now` without a lock. A failed exchange reloads `most`: with now 3 and
  // most 2 it tries to store 3, but if another request has stored 4 meanwhile, 3 > 4 is false and
  // the loop ends.
  for (int most = state->most_in_flight.load(); now > most && !state->most_in_flight.compare_exchange_weak(most, now);) {
  }
  std::chrono::milliseconds delay;
  {
    const std::lock_guard hold(state->lock);
    delay = state->metadata_delay;
  }
  // The request counts as in flight for the whole of this wait, so requests that overlap here are
  // seen together.
  co_await base::async::sleep_for(delay);
  --state->in_flight;
  // Checked after the wait, so the missing thread takes as long and counts as much as the others.
  if (id == "gone") {
    co_return json_answer(404, {{"error", {{"code", 404}, {"message", "Requested entity was not found."}, {"status", "NOT_FOUND"}}}});
  }
  co_return json_answer(200, metadata_thread(id));
}

asio::awaitable<base::http::Response> threads(const base::http::Request& request) {
  std::string query;
  for (const auto& [name, value] : base::url::form_pairs(request.query())) {
    if (name == "q") query = value;
  }
  // An empty result has no "threads" key at all, rather than an empty list.
  if (query == "none") co_return json_answer(200, {{"resultSizeEstimate", 0}});
  // Lists a thread whose metadata request then gets a 404, as if it had been deleted between the
  // two calls.
  if (query == "has:gone") {
    json list = json::array();
    for (const char* id : {"t1", "t2", "t3", "gone", "t5", "t6"}) list.push_back({{"id", id}});
    co_return json_answer(200, {{"threads", std::move(list)}});
  }
  // Every other query, or none, gets this page. Its second entry has a number for an ID, so only
  // six of the seven can be looked up.
  co_return json_answer(200, {{"threads", json::array({{{"id", "t1"}}, {{"id", 7}}, {{"id", "t2"}}, {{"id", "t3"}},
                                                       {{"id", "t4"}}, {{"id", "t5"}}, {{"id", "t6"}}})},
                              {"nextPageToken", "p2"},
                              {"resultSizeEstimate", 7}});
}

asio::awaitable<base::http::Response> gmail(SharedState state, base::http::Request& request) {
  state->record(state->gmail_requests, request);
  const auto token = bearer(request);
  // This token is recognised but lacks the needed scopes, hence 403 with a reason and a challenge
  // header. Unknown or absent tokens get the 401 below.
  if (token.valid && token.text == "tok-noscope") {
    auto refused = json_answer(403, {{"error", {{"code", 403},
                                                {"message", "Request had insufficient authentication scopes."},
                                                {"details", {{{"reason", "ACCESS_TOKEN_SCOPE_INSUFFICIENT"}}}}}}});
    refused.headers.add("www-authenticate", "Bearer realm=\"https://accounts.google.com/\", error=\"insufficient_scope\"");
    co_return refused;
  }
  if (!token.valid || token.text != "tok-good") {
    co_return json_answer(401, {{"error", {{"code", 401},
                                           {"message", "Request had invalid authentication credentials."},
                                           {"status", "UNAUTHENTICATED"}}}});
  }
  // The path after "/gmail/v1/users/me/", such as "threads/t1". The branches below compare it
  // without the query.
  const std::string rest(request.param("rest").value_or(""));
  const bool post = request.method == base::http::Method::post;
  std::string format;
  for (const auto& [name, value] : base::url::form_pairs(request.query())) {
    if (name == "format") format = value;
  }

  if (rest == "profile") {
    bool failing;
    {
      // Read under the lock for each request, so a test can switch the failure on and off between
      // calls.
      const std::lock_guard hold(state->lock);
      failing = state->profile_failing;
    }
    if (failing) co_return json_answer(500, {{"error", {{"code", 500}, {"message", "Backend Error"}}}});
    co_return json_answer(200, {{"emailAddress", "ana@example.com"}, {"messagesTotal", 10}, {"threadsTotal", 5},
                                {"historyId", "1"}});
  }
  if (rest == "labels") {
    // The last label has a name but no ID, so a reader must cope with an incomplete entry.
    co_return json_answer(200, {{"labels", json::array({{{"id", "INBOX"}, {"name", "INBOX"}, {"type", "system"}},
                                                        {{"id", "Label_1"}, {"name", "Work"}, {"type", "user"}},
                                                        {{"name", "no id"}}})}});
  }
  if (rest == "drafts" && !post) {
    co_return json_answer(200, {{"drafts", json::array({{{"id", "r1"}, {"message", {{"id", "m1"}, {"threadId", "t1"}}}}})},
                                {"resultSizeEstimate", 1}});
  }
  if (rest == "drafts" && post) {
    const auto body = json::parse(request.body, nullptr, false);
    // Looking up a JSON pointer throws on anything but an object, hence the check. Bad JSON or a
    // missing field gives an empty text.
    const auto raw = body.is_object() ? body.value(json::json_pointer("/message/raw"), "") : std::string();
    const auto decoded = base::base64::decode_url(raw);
    {
      const std::lock_guard hold(state->lock);
      // Drafts are kept decoded, so a test can compare the message itself. Text that cannot be
      // decoded is kept in a marked form and not refused, which lets the test see what was sent.
      state->drafts.push_back(decoded ? *decoded : "<not base64url: " + raw + ">");
    }
    // A reply draft gets its own thread ID back, and one without a thread gets "t-new".
    const auto thread = body.is_object() ? body.value(json::json_pointer("/message/threadId"), "t-new") : "t-new";
    co_return json_answer(200, {{"id", "r9"}, {"message", {{"id", "m9"}, {"threadId", thread}, {"labelIds", {"DRAFT"}}}}});
  }
  if (rest == "threads" && !post) co_return co_await threads(request);
  if (rest.starts_with("threads/") && post) {
    // The search starts behind "threads/", which is eight characters. For "threads/t1/modify" the
    // slash is at 10, so the ID is the two characters "t1" and the change is "modify".
    const auto slash = rest.find('/', 8);
    co_return json_answer(200, {{"id", rest.substr(8, slash - 8)}, {"changed", rest.substr(slash + 1)}});
  }
  if (rest.starts_with("threads/") && format == "metadata") {
    std::string id = rest.substr(8);  // named: g++ 12 destroys temporaries inside co_await twice
    co_return co_await metadata(state, std::move(id));
  }
  if (rest.starts_with("threads/") && format == "full") {
    // An unknown ID does not return here but runs on to the 404 at the end.
    if (auto thread = full_thread(rest.substr(8))) co_return json_answer(200, *thread);
  }
  if (rest == "bad-gateway") {
    std::string page = "<html><head><title>502 Bad Gateway</title></head><body>";
    while (page.size() < 390) page += "<p>The server is down.</p>";
    // Cut to exactly 390 characters, then ten more are added, so the page is 400 long and breaks
    // off inside its last tag.
    page.resize(390);
    co_return answer(502, page + "</body></h", "text/html; charset=UTF-8");
  }
  if (rest == "no-content") co_return answer(204, "", "");
  // The byte e9 is é in ISO-8859-1 but is not valid UTF-8 before a quote, so the body reads
  // properly only if the charset is heeded.
  if (rest == "latin1") co_return answer(200, "{\"name\":\"Jos\xe9\"}", "application/json; charset=ISO-8859-1");
  if (rest == "rate-limited") {
    // The status is 403 just as for missing scopes, so the two can be told apart only by the
    // reason in the body.
    co_return json_answer(403, {{"error", {{"code", 403}, {"message", "Rate Limit Exceeded"},
                                           {"errors", {{{"reason", "rateLimitExceeded"}}}}}}});
  }
  co_return json_answer(404, {{"error", {{"code", 404}, {"message", "Requested entity was not found."}, {"status", "NOT_FOUND"}}}});
}

base::http::Router routes(const SharedState& state) {
  base::http::Router router;
  const auto add = [&router](base::http::MethodSet methods, std::string_view pattern, base::http::Handler handler) {
    // A pattern the router refuses throws, so the mistake shows when the fake is constructed and
    // not as a puzzling 404 later.
    if (auto added = router.add(methods, pattern, std::move(handler)); !added) {
      throw std::runtime_error("fake Google routes: " + added.error());
    }
  };
  add(base::http::Method::get, "/o/oauth2/v2/auth", [state](base::http::Request& request) { return consent(state, request); });
  add(base::http::Method::post, "/token", [state](base::http::Request& request) { return token(state, request); });
  // Takes every method, because gmail itself separates listing from creating by looking for a
  // POST.
  add(base::http::MethodSet::any(), "/gmail/v1/users/me/{*rest}",
      [state](base::http::Request& request) { return gmail(state, request); });
  return router;
}

}  // namespace

FakeGoogle::FakeGoogle() : state_(std::make_shared<State>()) {
  // The state must exist already, since each handler copies the shared pointer as the routes are
  // built.
  service_ = std::make_unique<http::FakeService>(routes(state_));
}

FakeGoogle::~FakeGoogle() = default;

std::uint16_t FakeGoogle::port() const { return service_->port(); }

std::string FakeGoogle::url() const { return service_->url(); }

::relay::gmail::Endpoints FakeGoogle::endpoints() const {
  // The API base stops at "/gmail/v1", so the client has to add "/users/me/" itself to reach the
  // mail route.
  return {.authorization = url() + "/o/oauth2/v2/auth",
          .token = url() + "/token",
          .api_base = url() + "/gmail/v1",
          .issuer = url()};
}

// Points at a service other than the one above, so requests sent there do not appear in
// token_requests().
std::string FakeGoogle::dropping_token_endpoint() const { return dropping_.url() + "/token"; }

void FakeGoogle::set_token_mode(TokenMode mode, std::chrono::milliseconds hang) {
  // Mode and time change under one lock, so a token request cannot see one new and the other old.
  // A request already waiting keeps the time it copied.
  const std::lock_guard hold(state_->lock);
  state_->token_mode = mode;
  state_->hang = hang;
}

void FakeGoogle::set_metadata_delay(std::chrono::milliseconds delay) {
  const std::lock_guard hold(state_->lock);
  state_->metadata_delay = delay;
}

void FakeGoogle::set_profile_failing(bool failing) {
  const std::lock_guard hold(state_->lock);
  state_->profile_failing = failing;
}

std::vector<std::string> FakeGoogle::consent_queries() const {
  // Returns a copy made under the lock, which the test can go through while further requests
  // arrive. The other record getters do the same.
  const std::lock_guard hold(state_->lock);
  return state_->consent_queries;
}

std::vector<http::ReceivedRequest> FakeGoogle::token_requests() const {
  const std::lock_guard hold(state_->lock);
  return state_->token_requests;
}

std::vector<http::ReceivedRequest> FakeGoogle::gmail_requests() const {
  const std::lock_guard hold(state_->lock);
  return state_->gmail_requests;
}

std::vector<std::string> FakeGoogle::drafts() const {
  const std::lock_guard hold(state_->lock);
  return state_->drafts;
}

// The highest overlap since construction. It is not reset between calls, so a test that wants a
// fresh count needs a new fake.
int FakeGoogle::most_metadata_in_flight() const { return state_->most_in_flight.load(); }

}  // namespace test_support::relay
