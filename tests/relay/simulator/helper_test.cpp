// What the relay believes of a live-stream helper's description, and where it probes the helper.
#include "relay/simulator/helper.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/base/scoped_variable.hpp"

namespace relay::simulator {
namespace {

TEST(SimulatorHelper, OnlyLoopbackAddressesWithAPortAreBelieved) {
  struct Case {
    std::string text;
    bool believed;
  };
  const std::string ws = R"("wsUrl":"ws://127.0.0.1:4101/ws")";
  for (const auto& c : std::vector<Case>{
           {R"({"streamUrl":"http://127.0.0.1:4100/stream.mjpeg",)" + ws + R"(,"pid":42,"extra":true})", true},
           {R"( {"streamUrl":"http://127.0.0.1:4100/stream.mjpeg",)" + ws + "}\n", true},
           {R"({"streamUrl":"http://localhost:4100/stream.mjpeg",)" + ws + "}", false},
           {R"({"streamUrl":"http://127.0.0.1/stream.mjpeg",)" + ws + "}", false},
           {R"({"streamUrl":"http://127.0.0.1:80/stream.mjpeg",)" + ws + "}", false},
           {R"({"streamUrl":"https://127.0.0.1:4100/stream.mjpeg",)" + ws + "}", false},
           {R"({"streamUrl":"http://127.0.0.1:4100/s","wsUrl":"wss://127.0.0.1:4101/ws"})", false},
           {R"({"streamUrl":"http://127.0.0.1:4100/s","wsUrl":"ws://127.0.0.2:4101/ws"})", false},
           {R"({"streamUrl":"http://me@127.0.0.1:4100/s",)" + ws + "}", false},
           {R"({"streamUrl":"http://:pw@127.0.0.1:4100/s",)" + ws + "}", false},
           {R"({"streamUrl":"http://[::1]:4100/s",)" + ws + "}", false},
           {R"({"streamUrl":"http://127.0.0.1:4100/s"})", false},
           {R"({"streamUrl":"http://127.0.0.1:4100/s",)" + ws + R"(,"pid":-1})", false},
           {R"({"streamUrl":"http://127.0.0.1:4100/s",)" + ws + R"(,"pid":4294967296})", false},
           {R"({"streamUrl":"http://127.0.0.1:4100/s","streamUrl":"http://127.0.0.1:4100/s",)" + ws + "}", false},
           {R"({"streamUrl":"http://127.0.0.1:4100/s",)" + ws + "} {}", false},
           {"serve-sim ready", false}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Helper::parse(c.text).has_value(), c.believed);
  }
  const auto helper = Helper::parse(R"({"streamUrl":"http://127.0.0.1:4100/stream.mjpeg",)" + ws + R"(,"pid":42})");
  ASSERT_TRUE(helper);
  EXPECT_EQ(helper->ws_url, "ws://127.0.0.1:4101/ws");
  EXPECT_EQ(helper->pid, 42u);
}

TEST(SimulatorHelper, AStreamBesideAHealthAddressIsProbedThere) {
  EXPECT_EQ((Helper{"http://127.0.0.1:4100/stream.mjpeg", "", 0}).health_url(), "http://127.0.0.1:4100/health");
  EXPECT_EQ((Helper{"http://127.0.0.1:4100/live", "", 0}).health_url(), "http://127.0.0.1:4100/live");
  EXPECT_EQ((Helper{"http://127.0.0.1:4100/a/stream.mjpeg", "", 0}).health_url(), "http://127.0.0.1:4100/a/health");
}

TEST(SimulatorHelper, TheStateFileLivesInTheTemporaryFolder) {
  test_support::ScopedVariable tmpdir("TMPDIR", "/var/folders/xy/T");
  EXPECT_EQ(state_file("A1B2"), std::filesystem::path("/var/folders/xy/T/serve-sim/server-A1B2.json"));
}

}  // namespace
}  // namespace relay::simulator
