#pragma once
// The one HTTP client that carries every request the connector sends to Google: it connects within
// the connect time, ends within the request time, follows no redirect and names the product in its
// User-Agent. Copies share nothing but settings, so any number of requests run at once.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/http/client.hpp"
#include "relay/gmail/settings.hpp"

namespace relay::gmail {

class GoogleHttp {
 public:
  explicit GoogleHttp(Timings timings);

  // The headers are sent in order after the User-Agent. A failure's message is the client's own text.
  boost::asio::awaitable<std::expected<base::http::ClientResponse, base::http::ClientError>> send(
      std::string method, std::string url, std::vector<base::http::HeaderField> headers,
      std::optional<std::string> body) const;

 private:
  base::http::Client client_;
};

}  // namespace relay::gmail
