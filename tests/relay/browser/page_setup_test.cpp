// Page set-up, viewport presets and navigation over a fake browser, where every command the service
// sends can be seen and every answer chosen.
#include "relay/browser/viewport.hpp"
#include "tests/relay/browser/fake_fixture.hpp"

namespace {

using browser_test::FakeBrowserTest;
using nlohmann::json;
using relay::browser::BrowserError;
using relay::browser::Preset;

// A command without a method yields an empty text, so positions in the result still match those in
// `commands`.
std::vector<std::string> methods_of(const std::vector<json>& commands) {
  std::vector<std::string> methods;
  for (const auto& command : commands) methods.push_back(command.value("method", ""));
  return methods;
}

// Each test starts with a browser already adopted. The check for it sits in SetUp because a fatal
// assertion cannot be used in a constructor, and one that fails in SetUp keeps the test body from
// running.
class PageSetUp : public FakeBrowserTest {
 protected:
  PageSetUp() { adopt(); }
  void SetUp() override { ASSERT_TRUE(chrome) << "the stand-in browser was not adopted"; }

  // The commands sent since the last call.
  std::vector<json> sent() {
    auto all = devtools.commands();
    // The fake returns its whole log each time, so `seen_` marks where the unread part begins. A
    // bare `sent()` in a test just moves that mark past commands of no interest.
    std::vector<json> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }

  // One handler serves both uses of Runtime.evaluate: the window's inner height gets the number,
  // and any other expression gets the title.
  void answer_inner_height(std::int64_t height) {
    devtools.answer("Runtime.evaluate", [height](const json& command) {
      const auto expression = command["params"].value("expression", "");
      json value = expression == "window.innerHeight" ? json(height) : json("A title");
      // The outer result is the protocol's envelope, and the inner one is the evaluated object
      // that carries the value.
      return std::optional<json>(json{{"result", {{"result", {{"type", "x"}, {"value", value}}}}}});
    });
  }

 private:
  std::size_t seen_ = 0;
};

TEST_F(PageSetUp, APageIsSetUpInOrderWithItsTitleAddressAndTheRelayPortBlocked) {
  devtools.answer_result("Page.getFrameTree", {{"frameTree", {{"frame", {{"id", "main-1"}, {"url", "https://a.example/"}}}}}});
  answer_inner_height(800);
  sent();
  auto saved = saved_page("one");
  saved.downloads = "/downloads/chat";
  const auto page = attach("chat", saved);
  ASSERT_TRUE(page);
  const auto commands = sent();
  // The whole list is compared, so a command added, dropped or moved fails here. The checks by
  // index below rely on the same order.
  EXPECT_EQ(methods_of(commands),
            (std::vector<std::string>{"Target.attachToTarget", "Page.enable", "Network.enable", "Runtime.addBinding",
                                      "Runtime.enable", "Page.addScriptToEvaluateOnNewDocument", "Network.setBlockedURLs",
                                      "Fetch.enable", "Browser.setDownloadBehavior", "Page.getFrameTree", "Runtime.evaluate",
                                      "Browser.getWindowForTarget", "Emulation.clearDeviceMetricsOverride"}));
  EXPECT_EQ(commands[0]["params"], json::parse(R"({"targetId":"target-one","flatten":true})"));
  // The loop starts at 1 because command 0 is the one that yields the session. Browser commands go
  // to the browser as a whole and so carry no session id.
  for (std::size_t i = 1; i < commands.size(); ++i) {
    const bool browser_level = commands[i]["method"].get<std::string>().starts_with("Browser.");
    EXPECT_EQ(commands[i].value("sessionId", ""), browser_level ? "" : "session-target-one") << commands[i].dump();
  }
  // The binding is exposed only to execution contexts of this name, so it has to match the
  // `worldName` of the script that is checked next.
  EXPECT_EQ(commands[3]["params"], json::parse(R"({"name":"pelorinTitle","executionContextName":"pelorin"})"));
  EXPECT_EQ(commands[5]["params"]["worldName"], "pelorin");
  // The port is covered twice, by the blocked addresses and by the Fetch pattern, for any scheme,
  // host and path.
  EXPECT_EQ(commands[6]["params"], json::parse(R"({"urls":["*://*:43121/*"]})"));
  EXPECT_EQ(commands[7]["params"], json::parse(R"({"patterns":[{"urlPattern":"*://*:43121/*"}]})"));
  EXPECT_EQ(commands[8]["params"], json::parse(R"({"behavior":"allow","browserContextId":"ctx-one",
                                                   "downloadPath":"/downloads/chat","eventsEnabled":true})"));
  const auto meta = page->meta();
  EXPECT_EQ(meta.url, "https://a.example/");
  EXPECT_EQ(meta.title, "A title");
  EXPECT_EQ(page->main_frame(), "main-1");
  EXPECT_EQ(page->session_id, "session-target-one");
  EXPECT_EQ(service->page("chat"), page);
  EXPECT_EQ(service->read_saved().pages.size(), 0u) << "the caller saves";

  // Without downloads no download behaviour; an unreadable title and frame tree give empty texts.
  devtools.answer("Runtime.evaluate", [](const json&) { return std::optional<json>(json{{"error", {{"message", "no"}}}}); });
  devtools.answer_result("Page.getFrameTree", json::object());
  const auto bare = attach("bare", saved_page("two"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(std::ranges::count(methods_of(sent()), "Browser.setDownloadBehavior"), 0);
  EXPECT_EQ(bare->meta().title, "");
  EXPECT_EQ(bare->meta().url, "");
  EXPECT_EQ(bare->main_frame(), "");
}

TEST_F(PageSetUp, AFailedStepEndsTheSetUpWithItsTextAndRegistersNothing) {
  // A session id that is a number instead of a text counts as no session.
  devtools.answer_result("Target.attachToTarget", {{"sessionId", 5}});
  EXPECT_EQ(run(service->attach_page(chrome, "chat", saved_page("one"))).error().message, "the browser gave no session");
  // With a usable session the set-up gets as far as Fetch.enable, whose error text comes through
  // unchanged. Even after a successful attachment no page may stay registered.
  devtools.answer_result("Target.attachToTarget", {{"sessionId", "s"}});
  devtools.answer("Fetch.enable", [](const json&) { return std::optional<json>(json{{"error", {{"message", "Fetch off"}}}}); });
  EXPECT_EQ(run(service->attach_page(chrome, "chat", saved_page("one"))).error().message, "Fetch off");
  EXPECT_EQ(service->open_pages(), 0u);
}

TEST_F(PageSetUp, PresetsSizeTheWindowMeasuringTheChromeOnceAndEmulateOnlyThePhone) {
  // The desktop preset wants 800 pixels of page height, so an inner height of 713 means 800 - 713
  // = 87 pixels of browser chrome.
  answer_inner_height(713);
  devtools.answer_result("Browser.getWindowForTarget", {{"windowId", 77}});
  const auto page = attach("chat", saved_page("one"));
  ASSERT_TRUE(page);
  const auto setup = sent();
  std::vector<json> bounds;
  for (const auto& command : setup)
    if (command["method"] == "Browser.setWindowBounds") bounds.push_back(command["params"]);
  // The window is first sized as if it had no chrome, then measured, then sized again with the 87
  // added: 800 + 87 = 887.
  EXPECT_EQ(bounds, (std::vector<json>{relay::browser::window_bounds(77, 1280, 800, 0),
                                       relay::browser::window_bounds(77, 1280, 800, 87)}));
  EXPECT_EQ(bounds[1], json::parse(R"({"windowId":77,"bounds":{"width":1280,"height":887,"windowState":"normal"}})"));
  EXPECT_EQ(chrome->chrome_height(), 87u);

  // The height measured before is reused, so there is no second measurement and only one resize:
  // 1267 is 1180 for the page plus 87.
  run(service->apply_viewport(chrome, page, Preset::tablet));
  EXPECT_EQ(methods_of(sent()), (std::vector<std::string>{"Browser.getWindowForTarget", "Emulation.clearDeviceMetricsOverride",
                                                          "Browser.setWindowBounds"}));
  EXPECT_EQ(devtools.commands("Browser.setWindowBounds").back()["params"]["bounds"]["height"], 1267);

  // Subscribing before the change lets the `changed()` below deliver it.
  auto watcher = page->meta_watch.subscribe();
  run(service->apply_viewport(chrome, page, Preset::phone));
  const auto phone = sent();
  EXPECT_EQ(methods_of(phone), (std::vector<std::string>{"Browser.getWindowForTarget", "Browser.setWindowBounds",
                                                         "Emulation.setDeviceMetricsOverride"}));
  // The window's height is 844 + 87 = 931. Its width of 500 is more than the 390 the page is told,
  // which comes from the emulation alone.
  EXPECT_EQ(phone[1]["params"], json::parse(R"({"windowId":77,"bounds":{"width":500,"height":931,"windowState":"normal"}})"));
  EXPECT_EQ(phone[2]["params"], json::parse(R"({"width":390,"height":844,"deviceScaleFactor":2,"mobile":true})"));
  const auto meta = run(watcher.changed());
  // The meta reports the emulated size, not the window's.
  EXPECT_EQ(std::tuple(meta.width, meta.height, meta.preset), std::tuple(390u, 844u, Preset::phone));

  // The same preset again: the calls go out, the watchers are not woken. A window that cannot be found
  // is not resized, and the meta changes all the same.
  run(service->apply_viewport(chrome, page, Preset::phone));
  EXPECT_EQ(methods_of(sent()).size(), 3u);
  devtools.answer("Browser.getWindowForTarget", [](const json&) { return std::optional<json>(json{{"error", {{"message", "gone"}}}}); });
  run(service->apply_viewport(chrome, page, Preset::desktop));
  // Emulation is still cleared when the window is not found, or the page would keep the phone's
  // size under the desktop preset.
  EXPECT_EQ(methods_of(sent()), (std::vector<std::string>{"Browser.getWindowForTarget", "Emulation.clearDeviceMetricsOverride"}));
  EXPECT_EQ(run(watcher.changed()).preset, Preset::desktop);
}

TEST_F(PageSetUp, TheChromeHeightIsKeptOnlyWhenItIsPlausible) {
  struct Case {
    std::int64_t inner_height;
    // Zero is a measured height and is kept, while no value means the measurement was rejected.
    std::optional<std::uint64_t> kept;
    std::size_t resizes;
  };
  // The height is 800 less the inner height. 801 gives -1 and 400 gives 400, and both are
  // rejected; 401 gives 399 and 799 gives 1, and both are kept. Only a kept height above zero
  // needs the second resize, since at 0 the first one already fits.
  const Case cases[] = {{800, 0, 1}, {801, std::nullopt, 1}, {400, std::nullopt, 1}, {401, 399, 2}, {799, 1, 2}};
  devtools.answer_result("Browser.getWindowForTarget", {{"windowId", 5}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inner_height);
    // A browser of its own for each case: the height is measured once per browser.
    service->browser_gone(chrome);
    adopt();
    ASSERT_TRUE(chrome) << "the stand-in browser was not adopted";
    answer_inner_height(c.inner_height);
    // Drops what the adoption sent, so that only the resizes of this attachment are counted.
    sent();
    ASSERT_TRUE(attach("chat", saved_page("one")));
    EXPECT_EQ(chrome->chrome_height(), c.kept);
    EXPECT_EQ(std::ranges::count(methods_of(sent()), "Browser.setWindowBounds"), static_cast<long>(c.resizes));
  }
}

// A slow load must not be reported as failed, so silence from the browser ends in success like a
// normal answer.
TEST_F(PageSetUp, ALoadFailsOnlyOnAnErrorTextOtherThanAnAbortAndCountsAsStartedWhenSlow) {
  const auto page = attach("chat", saved_page("one"));
  ASSERT_TRUE(page);
  struct Case {
    std::optional<json> answer;  // none: no answer at all
    std::expected<void, BrowserError> outcome;
  };
  // An error text inside a result gets the prefix "The page did not load: ", while a protocol
  // error is passed on as it is. Chromium reports net::ERR_ABORTED also when a navigation turns
  // into a download or gives way to another, so it is no failure.
  const std::vector<Case> cases = {
      {json{{"result", {{"frameId", "f"}}}}, {}},
      {json{{"result", {{"errorText", ""}}}}, {}},
      {json{{"result", {{"errorText", "net::ERR_ABORTED"}}}}, {}},
      {json{{"result", {{"errorText", "net::ERR_CONNECTION_REFUSED"}}}},
       std::unexpected(BrowserError::failed("The page did not load: net::ERR_CONNECTION_REFUSED"))},
      {json{{"error", {{"message", "Cannot navigate to invalid URL"}}}}, std::unexpected(BrowserError::failed("Cannot navigate to invalid URL"))},
      {std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer ? c.answer->dump() : "silence");
    devtools.answer("Page.navigate", [answer = c.answer](const json&) { return answer; });
    EXPECT_EQ(run(service->navigate(page, std::string("https://example.com/"))), c.outcome);
  }
  // This is the command of the last case, the silent one: the address was sent although no answer
  // came.
  EXPECT_EQ(devtools.commands("Page.navigate").back()["params"], json::parse(R"({"url":"https://example.com/"})"));
}

}  // namespace
