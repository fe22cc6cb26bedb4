/*
 * Answers the account requests by driving the account service's client, the stored sign-in and the
 * machine group together. Sign-in, sign-out and restore take the account's sync lock and hold it
 * until they return, so their changes to the stored state do not interleave. Registration stores
 * nothing on this Mac; the user still has to sign in afterwards. Refusals from the service and
 * local failures both become error responses, and the other outcomes answer with the account's
 * status, or for registration with a message.
 */
#include "app/service/account_routes.hpp"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/service/json_body.hpp"
#include "base/log.hpp"
#include "base/text/hex.hpp"
#include "base/text/lowercase.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "core/account_registration.hpp"
#include "core/group.hpp"
#include "relay/json_response.hpp"

namespace app::service {

struct AccountCredentials {
  std::string email;
  std::string password;
};

}  // namespace app::service

template <>
struct core::read::RecordTraits<app::service::AccountCredentials> {
  using R = app::service::AccountCredentials;
  static constexpr std::string_view name = "AccountCredentials";
  static constexpr bool strict = true;
  static constexpr auto members = std::tuple{required("email", &R::email), required("password", &R::password)};
};

namespace app::service {
namespace {

using base::http::Request;
using base::http::Response;
using relay::account::Account;
using relay::account::Stored;

// Shown when the service accepts a registration but its answer has no "message" member holding
// text.
constexpr std::string_view kDefaultRegistrationMessage = "Check your email for a verification link.";

Response status_response(const Account& account) {
  return relay::json_text_response(200, relay::account::status_json(account.status()));
}

Response failure(relay::ApiError error) { return std::move(error).into_response(); }

// What a replaced sign-in leaves at the service: this Mac's sealed record under the old session,
// and the session itself. The local side is the new sign-in's from here on.
boost::asio::awaitable<void> end_remote_session(Account& account, const store::GroupStore& group,
                                                const std::string& session) {
  const std::string id = group.advertised().id;
  // The id goes into the service's path unescaped.
  if (core::group::valid_machine_id(id)) (void)co_await account.client().remove(id, session);
  // Last, because the removal above still needs the session. The removal's result is dropped, so a
  // failed removal does not keep the old session open.
  co_await account.client().logout(session);
}

}  // namespace

std::string normalise_email(std::string_view typed) {
  return base::text::lowercase(base::text::trim_white_space(typed));
}

boost::asio::awaitable<Response> account_status(ServiceBackend& backend, Request&) {
  co_return status_response(*backend.account);
}

// Runs in a fixed order: check the input, lock, derive keys, log in, save, end the old session,
// then sync. A failure up to the save leaves the earlier sign-in stored; one after it leaves the
// new sign-in stored although the answer is an error.
boost::asio::awaitable<Response> account_sign_in(ServiceBackend& backend, Request& request) {
  auto body = read_json_body<AccountCredentials>(request);
  if (!body) co_return std::move(body.error());
  const std::string email = normalise_email(body->email);
  if (!email.contains('@') || body->password.empty()) {
    co_return failure(relay::ApiError::bad_request("Enter your email and password."));
  }
  auto& account = *backend.account;
  // Taken after the input checks, so a malformed request is refused without waiting. The lock
  // lasts as long as this local, which covers the sync at the end.
  auto held = co_await account.sync_lock().lock();

  std::string password = std::move(body->password);
  auto keys = co_await relay::account::derive_keys_blocking(email, password);
  if (!keys) co_return failure(std::move(keys.error()));
  auto login = co_await account.client().login(email, keys->auth, password);
  if (!login) co_return failure(relay::account::refusal(login.error()));
  auto seed = relay::account::keys::new_seed();
  if (!seed) {
    // The service has already opened a session by now, so it is ended here; nothing stored would
    // refer to it.
    co_await account.client().logout(login->session);
    co_return failure(relay::ApiError{500, "could not read random bytes"});
  }
  // The address comes from the service's answer, not from what was typed, and is normalised again.
  // The machine and pairing keys are kept as hex text.
  const Stored fresh{
      .email = normalise_email(login->email),
      .session = login->session,
      .auth = keys->auth,
      .machines = base::hex::encode(keys->machines),
      .pairing = base::hex::encode(keys->pairing),
      .seed = std::move(*seed),
  };

  // The new sign-in is kept before the old one is let go, so no failure leaves this Mac signed out
  // of both: a save that fails ends the new session and the old sign-in stays as it was.
  const auto previous = account.read_stored();
  if (auto saved = account.save_stored(fresh); !saved) {
    co_await account.client().logout(fresh.session);
    co_return failure(std::move(saved.error()));
  }
  if (previous) co_await end_remote_session(account, *backend.group, previous->session);

  // Ignored Macs are forgotten before the sync, so that the sync works from the cleared list.
  if (auto forgotten = backend.group->forget_account_ignored(); !forgotten) {
    co_return failure(relay::ApiError::from(forgotten.error()));
  }
  account.reset_notes(fresh.email);
  co_await account.sync();
  co_return status_response(account);
}

// Derives the authentication key as sign-in does, from the normalised address and the password,
// and sends that key without the password. It takes no sync lock, as it touches no stored account
// state.
boost::asio::awaitable<Response> account_register(ServiceBackend& backend, Request& request) {
  auto body = read_json_body<AccountCredentials>(request);
  if (!body) co_return std::move(body.error());
  const std::string email = normalise_email(body->email);
  if (!email.contains('@')) co_return failure(relay::ApiError::bad_request("Enter a valid email address."));
  // Counts Unicode scalars, not bytes: six "é" written as one scalar each take 12 bytes in UTF-8
  // but count as 6 and are refused.
  if (base::text::count_scalars(body->password) < kShortestPassword) {
    co_return failure(relay::ApiError::bad_request("Use a password of at least " + std::to_string(kShortestPassword) +
                                                   " characters."));
  }
  std::string password = std::move(body->password);
  auto keys = co_await relay::account::derive_keys_blocking(email, password);
  if (!keys) co_return failure(std::move(keys.error()));
  auto answer = co_await backend.account->client().register_account(email, keys->auth);
  if (!answer) co_return failure(relay::account::refusal(answer.error()));
  core::AccountRegistration registration{.message = std::string(kDefaultRegistrationMessage)};
  if (const auto message = answer->find("message"); message != answer->end() && message->is_string()) {
    registration.message = message->get<std::string>();
  }
  co_return relay::json_text_response(200, core::to_text(registration));
}

boost::asio::awaitable<Response> account_sign_out(ServiceBackend& backend, Request&) {
  auto& account = *backend.account;
  auto held = co_await account.sync_lock().lock();
  co_await account.sign_out();
  co_return status_response(account);
}

// Takes no lock here, unlike its neighbours, and answers with the status handed back by the call
// instead of reading it from the account afterwards.
boost::asio::awaitable<Response> account_sync(ServiceBackend& backend, Request&) {
  const auto status = co_await backend.account->synced_status();
  co_return relay::json_text_response(200, relay::account::status_json(status));
}

// Clears the ignored Macs first and syncs second. When the clearing fails the sync is not run and
// the error is the answer.
boost::asio::awaitable<Response> account_restore(ServiceBackend& backend, Request&) {
  auto& account = *backend.account;
  auto held = co_await account.sync_lock().lock();
  if (auto forgotten = backend.group->forget_account_ignored(); !forgotten) {
    co_return failure(relay::ApiError::from(forgotten.error()));
  }
  co_await account.sync();
  co_return status_response(account);
}

}  // namespace app::service
