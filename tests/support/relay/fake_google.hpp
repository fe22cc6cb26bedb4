#pragma once
// A fake Google on 127.0.0.1 for the Gmail connector: the consent page, the OAuth token endpoint and
// a small Gmail REST API over one mailbox, ana@example.com. It records what it receives.
//
// Consent: GET /o/oauth2/v2/auth answers 302 to the redirect_uri with code "code-good" and the state
// it was given. Token: POST /token swaps "code-good" (authorization_code) or "r1" (refresh_token) for
// the access token "tok-good"; any other code or token is 400 invalid_grant.
//
// Gmail, under /gmail/v1/users/me: the bearer "tok-good" is accepted; "tok-expired" (and any other)
// is 401, "tok-noscope" a 403 for a missing scope. The mailbox has:
//   profile, labels, drafts (GET lists one, POST records the decoded draft and answers it),
//   threads: the search answers t1, 7 (not a string), t2 … t6 with nextPageToken "p2"; the query
//     "has:gone" answers t1, t2, t3, gone, t5, t6 (gone is 404); the query "none" has no threads,
//   threads/{id}?format=metadata answers after `metadata_delay`, counting requests in flight,
//   threads/{id}?format=full for t-mime (multipart/alternative), t-html (HTML only), t-padded and
//     t-unpadded (one text, with and without "=" padding), t-plus ("+" in its data), t-long (10,000
//     characters),
//   threads/{id}/modify and threads/{id}/trash (POST, recorded),
//   bad-gateway (502 with an HTML page of 400 characters), no-content (204), latin1 (an
//     ISO-8859-1 JSON answer), rate-limited (403 without scope signs), missing (404).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "relay/gmail/settings.hpp"
#include "tests/support/base/dropping_listener.hpp"
#include "tests/support/base/http/fake_service.hpp"
#include "tests/support/base/http/scripted_service.hpp"

namespace test_support::relay {

class FakeGoogle {
 public:
  enum class TokenMode {
    answer,                // Google's JSON answer, application/json; charset=utf-8
    no_content_type,       // the same without a Content-Type
    control_content_type,  // a Content-Type holding a control byte
    hang,                  // no answer for `hang`
  };

  FakeGoogle();
  ~FakeGoogle();
  FakeGoogle(const FakeGoogle&) = delete;
  FakeGoogle& operator=(const FakeGoogle&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string url() const;
  // Every address of the connector on this fake; the issuer is its origin.
  ::relay::gmail::Endpoints endpoints() const;
  // A token endpoint that takes the connection and closes it unanswered.
  std::string dropping_token_endpoint() const;

  void set_token_mode(TokenMode mode, std::chrono::milliseconds hang = std::chrono::seconds(10));
  void set_metadata_delay(std::chrono::milliseconds delay);
  // The profile answers 500 while set.
  void set_profile_failing(bool failing);

  // The queries the consent page was opened with, raw.
  std::vector<std::string> consent_queries() const;
  std::vector<http::ReceivedRequest> token_requests() const;
  std::vector<http::ReceivedRequest> gmail_requests() const;
  // The raw RFC 5322 text of each draft posted, decoded.
  std::vector<std::string> drafts() const;
  // The most per-thread metadata requests that were in flight at once.
  int most_metadata_in_flight() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<http::FakeService> service_;
  DroppingListener dropping_;
};

}  // namespace test_support::relay
