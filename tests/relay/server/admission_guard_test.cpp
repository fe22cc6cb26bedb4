/*
 * Sends made-up peers through the admission guard and checks who gets in. Each send builds the
 * guard from the state's remote-access setting, runs it with a final handler that notes it was
 * reached, and reports both the status and that note, so a refusal must also stop the request. The
 * peers are sent in a fixed order, because LAN access stays on once it is set.
 */
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "relay/remote_access/setting.hpp"
#include "relay/server/admission_guard.hpp"
#include "relay/state/access.hpp"
#include "relay/state/relay_state.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/relay_options.hpp"

namespace relay::server {
namespace {

class AdmissionGuardTest : public ::testing::Test {
 protected:
  AdmissionGuardTest() {
    state = ::relay::server::assemble(runtime.executor(), test_support::relay::relay_options(temp.path()));
  }

  // The status, and whether the rest of the chain ran.
  std::pair<std::uint16_t, bool> send(base::http::Peer peer) {
    const auto guard = admission_guard(state->access->remote_access);
    bool passed = false;
    const base::http::Next next = [&](base::http::Request&) -> boost::asio::awaitable<base::http::Response> {
      passed = true;
      co_return base::http::empty_response(200);
    };
    base::http::Request request;
    request.peer = std::move(peer);
    const auto response = base::async::block_on(runtime.executor(), guard(request, next));
    // Checked here and not in the test, so that each refused peer is also shown to get neither a
    // body nor headers.
    if (response.status == 403) {
      EXPECT_TRUE(response.body.empty());
      EXPECT_TRUE(response.headers.fields().empty());
    }
    return {response.status, passed};
  }

  test_support::TempDir temp;
  base::async::Runtime runtime{2};
  std::shared_ptr<state::RelayState> state;
};

TEST_F(AdmissionGuardTest, LanPeersWaitForLanAccessAndOthersNeverPass) {
  const base::http::TcpPeer lan{"192.168.1.20", 50000};
  EXPECT_EQ(send(base::http::TcpPeer{"127.0.0.1", 50000}), std::make_pair(std::uint16_t{200}, true));
  // This peer passes while LAN access is still off, as loopback does, where the 192.168 one has to
  // wait.
  EXPECT_EQ(send(base::http::TcpPeer{"100.90.1.2", 50000}), std::make_pair(std::uint16_t{200}, true));
  EXPECT_EQ(send(lan), std::make_pair(std::uint16_t{403}, false));
  ASSERT_TRUE(state->access->remote_access->set(true).has_value());
  EXPECT_EQ(send(lan), std::make_pair(std::uint16_t{200}, true));
  // LAN access is on from here, and still a public address, text that is no address, an absent
  // peer and a Unix socket peer are refused.
  EXPECT_EQ(send(base::http::TcpPeer{"8.8.8.8", 50000}), std::make_pair(std::uint16_t{403}, false));
  EXPECT_EQ(send(base::http::TcpPeer{"not an address", 50000}), std::make_pair(std::uint16_t{403}, false));
  EXPECT_EQ(send(std::monostate{}), std::make_pair(std::uint16_t{403}, false));
  EXPECT_EQ(send(base::http::UnixPeer{}), std::make_pair(std::uint16_t{403}, false));
}

}  // namespace
}  // namespace relay::server
