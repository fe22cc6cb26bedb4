#pragma once
// The client of the product's account service. Every call goes through `send`, which turns any
// answer into one of three outcomes: a JSON object, "unreachable", or a refusal carrying the
// service's status, code and message.
//
// The base address must be https; a loopback host (127.0.0.0/8, localhost, [::1]) may also be plain
// http. The credential, and on the service's request the password, must never cross a network in
// the clear.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/http/client.hpp"
#include "relay/error.hpp"

namespace relay::account {

inline constexpr std::string_view kUnreachableText = "Couldn't reach Pelorin. Check your connection and try again.";

struct Unreachable {
  bool operator==(const Unreachable&) const = default;
};
struct Refused {
  std::uint16_t status = 0;
  std::string code;
  std::string message;
  bool operator==(const Refused&) const = default;
};
using AccountFailure = std::variant<Unreachable, Refused>;

struct RemoteMachine {
  std::string id;
  std::string record;  // sealed
  bool operator==(const RemoteMachine&) const = default;
};

struct Login {
  std::string session;
  std::string email;
};

enum class Verb { get, post, del };

struct ClientTimings {
  std::chrono::milliseconds request{20'000};
};

class AccountClient {
 public:

  // The base address with its trailing "/" removed; refused when it is not https (or loopback http).
  static std::expected<std::shared_ptr<AccountClient>, std::string> create(std::string_view base,
                                                                           ClientTimings timings = {});

  boost::asio::awaitable<std::expected<nlohmann::json, AccountFailure>> send(
      Verb verb, std::string_view path, std::optional<nlohmann::json> body, std::optional<std::string> session) const;

  boost::asio::awaitable<std::expected<Login, AccountFailure>> login(std::string_view email,
                                                                     std::string_view credential,
                                                                     std::optional<std::string> password) const;
  boost::asio::awaitable<std::expected<std::vector<RemoteMachine>, AccountFailure>> machines(
      const std::string& session) const;
  boost::asio::awaitable<std::expected<nlohmann::json, AccountFailure>> upload(std::string_view id,
                                                                               std::string_view record,
                                                                               const std::string& session) const;
  // A 404 counts as done.
  boost::asio::awaitable<std::expected<void, AccountFailure>> remove(std::string_view id,
                                                                     const std::string& session) const;
  boost::asio::awaitable<void> logout(const std::string& session) const;
  boost::asio::awaitable<std::expected<nlohmann::json, AccountFailure>> register_account(
      std::string_view email, std::string_view credential) const;

  const std::string& base() const { return base_; }

  AccountClient(std::string base, base::http::Client http);

 private:
  std::string base_;
  base::http::Client http_;
};

// The admin API's answer for a failure of the service.
ApiError refusal(const AccountFailure& failure);

}  // namespace relay::account
