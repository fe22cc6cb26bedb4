#pragma once
// A GET over plain HTTP/1.1 whose body is read piece by piece as it arrives, for an answer that may
// never end, such as a live stream. Only connecting has a time limit. There is no TLS, proxy or
// redirect: the URL's host must be an IP address, for a service on this machine or its network. It
// sends Host and the product's User-Agent.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "base/http/headers.hpp"

namespace base::http {

struct DownloadHead {
  std::uint16_t status = 0;
  Headers headers;
};

class Download {
 public:
  // Connected, asked and with the answer's head read; else the failure's text.
  static boost::asio::awaitable<std::expected<Download, std::string>> open(std::string url,
                                                                          std::chrono::milliseconds connect_timeout);
  Download(Download&&) noexcept;
  Download& operator=(Download&&) noexcept;
  ~Download();

  const DownloadHead& head() const;
  // The next bytes of the body as they came; empty once the body is complete. The text of a failure.
  boost::asio::awaitable<std::expected<std::string, std::string>> next();

  struct State;

 private:
  explicit Download(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace base::http
