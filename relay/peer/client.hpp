#pragma once
// The client through which this Mac calls the relays of the other Macs of its machine group: no
// proxy, no redirect followed, 15 s per request, the product's User-Agent; and the reader of their
// answers.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

#include "base/http/client.hpp"
#include "base/http/user_agent.hpp"
#include "relay/error.hpp"

namespace relay::peer {

inline constexpr std::chrono::milliseconds kPeerTimeout{15'000};
inline constexpr std::size_t kAnswerKept = 262'144;

class PeerClient {
 public:
  // The time limit is a parameter for tests only.
  explicit PeerClient(std::chrono::milliseconds timeout = kPeerTimeout)
      : client_({.timeout = timeout, .redirects = {}, .system_proxy = false}) {}

  boost::asio::awaitable<std::expected<base::http::ClientResponse, base::http::ClientError>> get(
      base::http::ClientRequest request) const {
    request.headers.push_back(base::http::user_agent_header());
    return client_.get(std::move(request));
  }
  // The body is sent as it is, with the Content-Type the request's headers give.
  boost::asio::awaitable<std::expected<base::http::ClientResponse, base::http::ClientError>> post(
      base::http::ClientRequest request, std::string body) const {
    request.headers.push_back(base::http::user_agent_header());
    return client_.send("POST", std::move(request), std::move(body));
  }
  boost::asio::awaitable<std::expected<base::http::ClientResponse, base::http::ClientError>> del(
      base::http::ClientRequest request) const {
    request.headers.push_back(base::http::user_agent_header());
    return client_.send("DELETE", std::move(request), std::string());
  }

 private:
  base::http::Client client_;
};

// The first 262,144 bytes of the answer's body; a failed read is 400 with the transport's text.
std::expected<std::string, ApiError> read_answer(std::expected<base::http::ClientResponse, base::http::ClientError> answer);

}  // namespace relay::peer
