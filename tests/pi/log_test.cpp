// The pi module logs through its own named logger, so PELORIN_LOG and the configured sink reach its
// lines: here the warning about a daemon of another build that cannot be adopted.
#include "tests/support/pi/manager_fixture.hpp"

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "base/log.hpp"
#include "tests/support/pi/fake_agentd.hpp"

namespace manager_test {
namespace {

namespace asio = boost::asio;
using test_support::FakeAgentd;

class PiLogTest : public ManagerTest {
 protected:
  void TearDown() override {
    ManagerTest::TearDown();
    ::unsetenv("PELORIN_LOG");
    base::log::configure(base::log::settings_from_environment());
  }
};

TEST_F(PiLogTest, PelorinLogShowsOrSilencesThePiModule) {
  std::filesystem::create_directories(env.support());
  const auto odd_socket = env.support() / "agentd-0badc0ffee00.sock";
  FakeAgentd odd(odd_socket, {.hello = FakeAgentd::hello(0)});  // a protocol no handshake accepts
  struct Case {
    const char* directives;
    bool shown;
  };
  for (const auto& c : {Case{"warn", true}, Case{"warn,pi=off", false}}) {
    SCOPED_TRACE(c.directives);
    ::setenv("PELORIN_LOG", c.directives, 1);
    std::ostringstream output;
    base::log::configure(base::log::settings_from_environment(),
                         std::make_shared<spdlog::sinks::ostream_sink_mt>(output, true));
    auto manager = make_manager(env.config());
    run([&]() -> asio::awaitable<void> {
      auto current = co_await manager->client();  // adopts the daemons of other builds first
      CO_ASSERT_VALUE(current);
      pid_of(*current);
    });
    const std::string text = output.str();
    EXPECT_EQ(text.find("[pi]") != std::string::npos, c.shown) << text;
    EXPECT_EQ(text.find("agentd on " + odd_socket.string() + ": unsupported agentd protocol 0") != std::string::npos,
              c.shown)
        << text;
  }
}

}  // namespace
}  // namespace manager_test
