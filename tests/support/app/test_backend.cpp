/*
 * Assembles a service back end over temporary folders and an in-memory secret store, and calls
 * route handlers as plain functions with no server in between. call() builds the request, runs the
 * handler's coroutine on the fixture's runtime and blocks until it answers.
 */
#include "tests/support/app/test_backend.hpp"

#include <gtest/gtest.h>

#include "app/service/control.hpp"
#include "base/async/block_on.hpp"

namespace test_support {

// HOME is replaced before assemble() runs, so a lookup during assembly finds the temporary folder.
// This relies on dir_ being declared before home_.
TestBackend::TestBackend(std::string account_url) : home_("HOME", (dir_ / "home").string()) {
  store::SupportPaths paths;
  paths.support = dir_ / "support";
  paths.legacy = dir_ / "legacy";
  paths.sessions = dir_ / "sessions";
  auto assembled = app::service::ServiceBackend::assemble(runtime_.executor(), paths, secrets_,
                                                          app::service::control_channel().first,
                                                          {.account_url = std::move(account_url), .pi_version_url = std::nullopt});
  if (!assembled) ADD_FAILURE() << assembled.error();
  backend_ = std::move(*assembled);
  backend_->group->set_public_url("");
}

base::http::Response TestBackend::call(Handler handler, std::optional<std::string> body, std::optional<std::string> id) {
  base::http::Request request;
  if (body) {
    request.headers.add("content-type", "application/json");
    request.body = std::move(*body);
  }
  if (id) request.params.emplace_back("id", std::move(*id));
  return base::async::block_on(runtime_.executor(), handler(*backend_, request));
}

}  // namespace test_support
