// GET /api/simulator/chrome over the relay's real route table, from a fixture tree of Xcode's
// device-type and device-chrome bundles, with plutil and sips played by python3 and pdftoppm.
#include "relay/routes/simulator/routes.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text/base64.hpp"
#include "relay/simulator/chrome.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/http/client.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/fake_xcode_tools.hpp"
#include "tests/support/relay/fake_xcrun.hpp"
#include "tests/support/relay/relay_harness.hpp"

namespace relay::routes::simulator {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks the frame that the relay answers for a simulator, from the HTTP request down to the tool
// runs behind it. The fixture's constructor gives a relay a fake device listing, fake tools and a
// folder of bundles, and the tests then ask for a device by its number in that listing. They read
// the answer's body and the runs that the fakes recorded, which show what was kept and what was
// never read. The last test needs no relay and calls the PDF size function directly.
constexpr const char* kKey = "simulator-master-key-0123";
const base::http::HeaderField kMaster{"authorization", std::string("Bearer ") + kKey};

fs::path xcode() {
  const char* source = std::getenv("PELORIN_SOURCE_DIR");
  return fs::path(source ? source : ".") / "tests/relay/fixtures/simulator/xcode";
}

// One shut-down device of each device type.
std::string listing() {
  json devices = json::array();
  int n = 1;
  // Position in this list is the number that udid() takes: 1 is iPhone-16-Pro, 3 is iPad-Bad, 6 is
  // Unknown. Add new types at the end, or the numbers in the tests point at other devices.
  for (const char* type : {"iPhone-16-Pro", "iPhone-Air", "iPad-Bad", "iPhone.", "iPhone/../../x", "Unknown"}) {
    char udid[40];
    std::snprintf(udid, sizeof udid, "A1B2C3D4-0000-4000-8000-%012d", n++);
    devices.push_back({{"udid", udid}, {"name", type}, {"state", "Shutdown"},
                       {"deviceTypeIdentifier", std::string("com.apple.CoreSimulator.SimDeviceType.") + type}});
  }
  return json({{"devices", {{"com.apple.CoreSimulator.SimRuntime.iOS-18-2", devices}}}}).dump();
}

// Must format as listing() does, or no request finds its device. The twelve padded digits make 36
// characters, which leaves room for the terminator in 40. A number above 6 gives a well-formed
// identifier that is not listed.
std::string udid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "A1B2C3D4-0000-4000-8000-%012d", n);
  return text;
}

class SimulatorChrome : public ::testing::Test {
 protected:
  SimulatorChrome() {
    xcrun.lists(listing());
    test_support::relay::HarnessOptions options{.support = temp / "support", .key = kKey};
    options.simulator.xcrun = xcrun.path();
    options.simulator.plutil = tools.plutil();
    options.simulator.sips = tools.sips();
    options.simulator.device_types = xcode() / "DeviceTypes";
    options.simulator.chromes = xcode() / "Chrome";
    relay.emplace(std::move(options));
  }
  // A request that gets no answer fails the test but still returns an empty Answer, so the caller
  // goes on to its own checks. Passing {} for the headers leaves out the key.
  test_support::http::Answer get(const std::string& target, std::vector<base::http::HeaderField> headers = {kMaster}) {
    auto answer = test_support::http::fetch(relay->port(), "GET", target, headers);
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(test_support::http::Answer{});
  }
  static void expect_png(const json& url) {
    const auto text = url.get<std::string>();
    const std::string prefix = "data:image/png;base64,";
    // ASSERT in a helper leaves only the helper, so the calling test continues. A data URL can be
    // long, hence the 40 characters in the message.
    ASSERT_TRUE(text.starts_with(prefix)) << text.substr(0, 40);
    const auto png = base::base64::decode(std::string_view(text).substr(prefix.size()));
    ASSERT_TRUE(png.has_value());
    EXPECT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n"));
  }

  test_support::TempDir temp;
  test_support::relay::FakeXcrun xcrun{temp.path()};
  test_support::relay::FakeXcodeTools tools{temp.path()};
  // Declared last so that it is destroyed first, while the temporary folder and the fake tools it
  // runs still exist.
  std::optional<test_support::relay::RelayHarness> relay;
};

TEST_F(SimulatorChrome, BuildsTheFrameFromTheBundlesOnceAndKeepsIt) {
  const auto answer = get("/api/simulator/chrome?udid=" + udid(1));
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.headers.get("cache-control"), "private, max-age=3600");
  auto chrome = json::parse(answer.body)["chrome"];
  ASSERT_TRUE(chrome.is_object()) << answer.body;
  expect_png(chrome["composite"]);
  expect_png(chrome["mask"]);
  for (auto& button : chrome["buttons"]) {
    expect_png(button["image"]);
    button.erase("image");
  }
  chrome.erase("composite");
  chrome.erase("mask");
  const auto rect = [](double x, double y, double w, double h) { return json{{"height", h}, {"width", w}, {"x", x}, {"y", y}}; };
  // The mask (1,179 wide) fixes the screen at a third of it; cornerRadiusX is below the bezel.
  EXPECT_EQ(chrome, json({{"body", rect(8, 10, 433, 892)},
                          {"buttons", {{{"frame", rect(40, 8, 40, 6)}, {"name", "action"}, {"onTop", true}},
                                       {{"frame", rect(445, 112, 5, 5)}, {"name", "volume"}, {"onTop", false}}}},
                          {"height", 914},
                          {"screen", rect(28, 30, 393, 852)},
                          {"screenRadius", 0},
                          {"width", 447}}));
  // Three times the size in points: the body, the mask at the screen's size, each button.
  std::vector<std::string> pixels;
  // Takes the word at character 17 of each recorded run, up to the next space. The expected
  // numbers are three times the longer side: 892 gives 2676, 852 gives 2556, a button 40 by 6
  // gives 120 and one 5 by 5 gives 15.
  for (const auto& run : tools.sips_runs()) pixels.push_back(run.substr(17, run.find(" ", 17) - 17));
  EXPECT_EQ(pixels, (std::vector<std::string>{"2676", "2556", "120", "15"}));
  // The guessed bundle was right: no listing, so no other bundle's Info.plist was read.
  for (const auto& run : tools.plutil_runs()) EXPECT_EQ(run.find("Renamed"), std::string::npos) << run;

  // Counts taken before the second request; if they have not moved after it, the same body came
  // without running a tool again.
  const auto plutil = tools.plutil_runs().size();
  const auto sips = tools.sips_runs().size();
  EXPECT_EQ(get("/api/simulator/chrome?udid=" + udid(1)).body, answer.body);
  EXPECT_EQ(tools.plutil_runs().size(), plutil);
  EXPECT_EQ(tools.sips_runs().size(), sips);
  // The temporary PNGs are gone.
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("pelorin-sh-chrome-" + std::to_string(::getpid()) + "-"));
}

TEST_F(SimulatorChrome, AMismatchingGuessFallsBackToTheListing) {
  const auto chrome = json::parse(get("/api/simulator/chrome?udid=" + udid(2)).body)["chrome"];
  ASSERT_TRUE(chrome.is_object());
  EXPECT_EQ(chrome["width"], 447);
}

TEST_F(SimulatorChrome, NamesThatAreNoPlainNamesGiveNoFrameAndAFailureIsKept) {
  // The type names with a trailing dot and with path parts. They go first because the check below
  // needs plutil to have no runs at all, and the later devices may add some.
  for (const int n : {4, 5}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(get("/api/simulator/chrome?udid=" + udid(n)).body, "{\"chrome\":null}\n");
  }
  EXPECT_TRUE(tools.plutil_runs().empty()) << "nothing was read for them";
  EXPECT_EQ(get("/api/simulator/chrome?udid=" + udid(3)).body, "{\"chrome\":null}\n");
  EXPECT_EQ(get("/api/simulator/chrome?udid=" + udid(6)).body, "{\"chrome\":null}\n");
  const auto plutil = tools.plutil_runs().size();
  EXPECT_EQ(get("/api/simulator/chrome?udid=" + udid(3)).body, "{\"chrome\":null}\n");
  EXPECT_EQ(tools.plutil_runs().size(), plutil) << "a failed frame is not built again";
  EXPECT_TRUE(tools.sips_runs().empty());

  EXPECT_EQ(get("/api/simulator/chrome?udid=" + udid(9)).body, "{\"error\":\"no such simulator on this Mac\"}\n");
  EXPECT_EQ(get("/api/simulator/chrome?udid=" + udid(1), {}).status, 401);
}

TEST(SimulatorChromePdf, MeasuresTheCropBoxElseTheMediaBox) {
  struct Case {
    const char* text;
    std::optional<relay::simulator::Size> size;
  };
  // The size is the distance between the two corners, so [10 10 5 5] gives 5 by 5 and [1 2 3 4]
  // gives 2 by 2, ahead of the 9 by 9 MediaBox. An empty CropBox gives way to the MediaBox. Three
  // numbers, a letter or no bracket give no size.
  for (const auto& c : std::vector<Case>{{"/CropBox [0 0 0 0] /MediaBox [ 0 0 612 792 ]", relay::simulator::Size{612, 792}},
                                         {"/MediaBox [10 10 5 5]", relay::simulator::Size{5, 5}},
                                         {"/CropBox [1 2 3 4] /MediaBox [0 0 9 9]", relay::simulator::Size{2, 2}},
                                         {"/MediaBox[0 0 612]", std::nullopt},
                                         {"/MediaBox [0 0 a 9]", std::nullopt},
                                         {"/MediaBox 0 0 9 9", std::nullopt},
                                         {"no boxes", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(relay::simulator::pdf_size(c.text), c.size);
  }
}

}  // namespace
}  // namespace relay::routes::simulator
