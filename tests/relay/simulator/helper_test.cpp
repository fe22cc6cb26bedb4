// What the relay believes of a live-stream helper's description, and where it probes the helper.
#include "relay/simulator/helper.hpp"

#include "relay/simulator/helper_folder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/base/nested_json.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace relay::simulator {
namespace {

TEST(SimulatorHelper, OnlyLoopbackAddressesWithAPortAreBelieved) {
  struct Case {
    std::string text;
    bool believed;
  };
  // The socket's port, 4101, differs from the stream's 4100: the two addresses need not share one.
  const std::string ws = R"("wsUrl":"ws://127.0.0.1:4101/ws")";
  // The first two texts show what is tolerated: unknown keys, a missing pid and whitespace around
  // the object. The name localhost is refused although it usually means loopback, and so is port
  // 80 although it is written out. A pid of 4294967296 is 2^32, one past what 32 unsigned bits
  // hold. A repeated key is refused even when both values agree.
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
           {R"({"streamUrl":)" + test_support::nested_arrays() + "," + ws + "}", false},
           {"serve-sim ready", false}}) {
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(Helper::parse(c.text).has_value(), c.believed);
  }
  // Acceptance alone does not show that the values arrive, so one good text is parsed again and
  // its fields are read.
  const auto helper = Helper::parse(R"({"streamUrl":"http://127.0.0.1:4100/stream.mjpeg",)" + ws + R"(,"pid":42})");
  ASSERT_TRUE(helper);
  EXPECT_EQ(helper->ws_url, "ws://127.0.0.1:4101/ws");
  EXPECT_EQ(helper->pid, 42u);
}

TEST(SimulatorHelper, AStreamBesideAHealthAddressIsProbedThere) {
  // A last segment of stream.mjpeg gives way to health and the rest of the path stays, so
  // /a/stream.mjpeg becomes /a/health. With another ending, as in /live, the stream address itself
  // is probed. The parentheses keep the commas inside the braces from splitting the macro's
  // arguments.
  EXPECT_EQ((Helper{"http://127.0.0.1:4100/stream.mjpeg", "", 0}).health_url(), "http://127.0.0.1:4100/health");
  EXPECT_EQ((Helper{"http://127.0.0.1:4100/live", "", 0}).health_url(), "http://127.0.0.1:4100/live");
  EXPECT_EQ((Helper{"http://127.0.0.1:4100/a/stream.mjpeg", "", 0}).health_url(), "http://127.0.0.1:4100/a/health");
}

TEST(SimulatorHelper, TheStateFileLivesInTheHelperFolder) {
  EXPECT_EQ(state_file("/run/user/501", "A1B2"), std::filesystem::path("/run/user/501/serve-sim/server-A1B2.json"));
}

// The runtime folder serves only when nobody but this user may enter it; the support folder otherwise.
TEST(SimulatorHelper, TheHelperFolderIsPrivateToTheUser) {
  namespace fs = std::filesystem;
  const test_support::TempDir temp;
  const fs::path support = temp / "support";
  const fs::path runtime = temp / "runtime";
  // prepare alters the fresh private folder just before the choice is made; variable is the value
  // for XDG_RUNTIME_DIR, with nullopt for none.
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    std::function<void()> prepare;
    fs::path chosen;
  };
  // Only the first case earns the runtime folder. Mode 0755 lets others enter without writing, and
  // that is enough to refuse it. The chown needs root, and its ASSERT leaves just the lambda, so a
  // failure is recorded while the loop goes on.
  const Case cases[] = {
      {"a private runtime folder", runtime.string(), [] {}, runtime},
      {"no runtime folder", std::nullopt, [] {}, support / "simulator"},
      {"an empty variable", "", [] {}, support / "simulator"},
      {"a runtime folder that is missing", (temp / "missing").string(), [] {}, support / "simulator"},
      {"a relative runtime folder", "runtime", [] {}, support / "simulator"},
      {"a runtime folder others may enter", runtime.string(), [&] { fs::permissions(runtime, fs::perms(0755)); },
       support / "simulator"},
      {"another user's runtime folder", runtime.string(), [&] { ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0); },
       support / "simulator"},
      {"a link to a private folder", (temp / "link").string(),
       [&] { fs::create_directory_symlink(runtime, temp / "link"); }, support / "simulator"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round rebuilds the folder, since an earlier case may have changed its mode or owner.
    // Removing the link leaves its target alone.
    fs::remove_all(runtime);
    fs::remove(temp / "link");
    fs::create_directory(runtime);
    // Set outright, because the mode create_directory gives is subject to the umask.
    fs::permissions(runtime, fs::perms(0700));
    c.prepare();
    // helper_folder is passed only the support folder and takes the runtime folder from the
    // environment, so this must be set before the call.
    const test_support::ScopedVariable variable("XDG_RUNTIME_DIR", c.variable);
    EXPECT_EQ(helper_folder(support), c.chosen);
  }
}

}  // namespace
}  // namespace relay::simulator
