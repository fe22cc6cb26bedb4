/*
 * Prepares what the desktop tests share and opens back ends against it: the store holds k1 and the
 * server answers the bootstrap request before a test body runs. Opened back ends are remembered
 * through weak pointers, so the destructor can wait for them to expire without keeping them alive.
 */
#include <gtest/gtest.h>

#include "tests/app/desktop/backend_fixture.hpp"

#include <thread>

#include "base/async/block_on.hpp"
#include "tests/support/base/eventually.hpp"

namespace desktop_test {

using test_support::desktop::json_answer;

// The socket path can be used here because dir_ is declared before server_ and so already exists.
BackendFixture::BackendFixture() : server_(std::make_unique<test_support::desktop::FakeAdminServer>(socket())) {
  secrets_->put("relay-master-key", "k1");
  server_->script("GET", "bootstrap", {json_answer(200, kBootstrap)});
}

BackendFixture::~BackendFixture() {
  for (const auto& backend : opened_) test_support::eventually([&] { return backend.expired(); });
}

app::desktop::Timings BackendFixture::quiet() {
  app::desktop::Timings timings;
  timings.poll = std::chrono::hours(1);
  timings.request_limit = std::chrono::seconds(10);
  return timings;
}

app::desktop::Connection BackendFixture::connection(app::desktop::Timings timings) {
  return {.socket = socket(), .secrets = secrets_, .executor = runtime_.executor(), .timings = timings};
}

std::expected<std::shared_ptr<app::desktop::Backend>, std::string> BackendFixture::open(app::desktop::Timings timings) {
  auto backend = app::desktop::Backend::open(app_, native_.native(), connection(timings));
  if (backend) opened_.push_back(*backend);
  return backend;
}

std::shared_ptr<app::desktop::Backend> BackendFixture::open_settled() {
  auto backend = open();
  EXPECT_TRUE(backend) << backend.error();
  if (!backend) return nullptr;
  test_support::eventually([&] { return server_->count("open-requests") != 0; });
  // Exactly one poll must have arrived, or tests that compare request totals would count the
  // bridge too.
  EXPECT_EQ(server_->count("open-requests"), 1U);
  return *backend;
}

}  // namespace desktop_test
