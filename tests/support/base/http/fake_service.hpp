#pragma once
// A small HTTP and WebSocket server on 127.0.0.1 for tests, serving a router on the server core: the
// place for fakes of outside services. It runs on a runtime of its own and stops when dropped.
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/http/listener.hpp"
#include "base/http/response.hpp"
#include "base/http/router.hpp"
#include "base/http/server.hpp"

namespace test_support::http {

// A fake's JSON answer with its status.
base::http::Response json_answer(std::uint16_t status, const nlohmann::json& body);

class FakeService {
 public:
  explicit FakeService(base::http::Router router, base::http::Timings timings = {},
                       base::http::ConnectionLimits limits = {});
  // On a listener bound by the caller, for a service that must know its port before its routes.
  FakeService(base::http::Listener listener, base::http::Router router, base::http::Timings timings = {},
              base::http::ConnectionLimits limits = {});
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;

  // Fires the stop trigger: the server winds down gracefully.
  void stop();
  // Blocks until the serve task has ended.
  void wait_ended();
  // Aborts the serve task and blocks until it has ended.
  void abort();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace test_support::http
