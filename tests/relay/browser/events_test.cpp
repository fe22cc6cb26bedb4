// The event task over a fake browser: DevTools events become page state, dialogs are answered and
// reported, frames are acknowledged and kept, tabs a page opens are folded back, requests to the relay's
// port are refused, and the end of the connection takes the browser's pages. Also the nudge.
#include <atomic>

#include "base/text/base64.hpp"
#include "tests/relay/browser/fake_fixture.hpp"

namespace {

using browser_test::FakeBrowserTest;
using nlohmann::json;

// Fixture for tests that feed events to the service and then look at one attached page. Its page
// has context ctx-one, target target-one and chat name chat, which the tests use literally in
// their events. page_event() and browser_event() return only after the event was handled, so a
// test can read state and recorded commands straight away, without polling.
class BrowserEvents : public FakeBrowserTest {
 protected:
  BrowserEvents() {
    // Set before adopt() and attach(), so the answer is in place whenever the frame tree is asked
    // for.
    devtools.answer_result("Page.getFrameTree", {{"frameTree", {{"frame", {{"id", "main"}, {"url", "about:blank"}}}}}});
    adopt();
    page = attach("chat", saved_page("one"));
    // Drops what attaching announced, so that the tests can count announcements from zero.
    taken();
  }
  // Every test works on the page: without it, it stops here.
  void SetUp() override {
    // A fatal failure here keeps the test body from running. The constructor cannot do this,
    // because gtest's ASSERT macros return from the function they stand in.
    ASSERT_TRUE(chrome) << "the stand-in browser was not adopted";
    ASSERT_TRUE(page);
  }

  // Sends the event on the page's session and waits until the service has handled it: a marker event
  // sent after it is answered once the one before was handled.
  void page_event(const std::string& method, json params) {
    // The session id is what ties the event to this page; browser_event() leaves it out for events
    // that name their target in the params.
    devtools.emit({{"method", method}, {"params", std::move(params)}, {"sessionId", page->session_id}});
    settle();
  }
  void browser_event(const std::string& method, json params) {
    devtools.emit({{"method", method}, {"params", std::move(params)}});
    settle();
  }
  // The event task handles events one at a time in order, and refuses every paused request, whatever
  // its session: the refusal of one sent last shows that all before it were handled.
  void settle() {
    // Counted before the marker goes out: refusals from earlier calls stay recorded and would
    // otherwise end the wait at once.
    const auto before = devtools.commands("Fetch.failRequest").size();
    devtools.emit({{"method", "Fetch.requestPaused"}, {"params", {{"requestId", "settle"}}}, {"sessionId", "marker"}});
    devtools.wait_for("Fetch.failRequest", before + 1);
  }

  std::shared_ptr<relay::browser::Page> page;
};

// The rows build on each other: each starts from the state the one before left, so a row that must
// change nothing repeats the previous values. Reordering them breaks the expectations.
TEST_F(BrowserEvents, NavigationLoadingAndTitleEventsOfTheMainFrameChangeTheMeta) {
  struct Case {
    const char* name;
    const char* method;
    json params;
    std::string url, title;
    bool loading;
  };
  // With the é added below, the title is 302 characters long and must come back as its first 300.
  const std::string long_title(301, 'x');
  const std::vector<Case> cases = {
      {"main frame", "Page.frameNavigated", {{"frame", {{"id", "main-2"}, {"url", "https://a.example/p"}, {"urlFragment", "#top"}}}},
       "https://a.example/p#top", "", false},
      {"subframe", "Page.frameNavigated", {{"frame", {{"id", "sub"}, {"parentId", "main-2"}, {"url", "https://ads.example/"}}}},
       "https://a.example/p#top", "", false},
      {"within the document", "Page.navigatedWithinDocument", {{"frameId", "main-2"}, {"url", "https://a.example/p#b"}},
       "https://a.example/p#b", "", false},
      {"within another frame", "Page.navigatedWithinDocument", {{"frameId", "sub"}, {"url", "https://ads.example/#x"}},
       "https://a.example/p#b", "", false},
      {"another frame loads", "Page.frameStartedLoading", {{"frameId", "sub"}}, "https://a.example/p#b", "", false},
      {"main frame loads", "Page.frameStartedLoading", {{"frameId", "main-2"}}, "https://a.example/p#b", "", true},
      {"main frame stops", "Page.frameStoppedLoading", {{"frameId", "main-2"}}, "https://a.example/p#b", "", false},
      {"another binding", "Runtime.bindingCalled", {{"name", "other"}, {"payload", "No"}}, "https://a.example/p#b", "", false},
      {"a title", "Runtime.bindingCalled", {{"name", "pelorinTitle"}, {"payload", "Hello é"}}, "https://a.example/p#b",
       "Hello é", false},
      {"a long title", "Runtime.bindingCalled", {{"name", "pelorinTitle"}, {"payload", long_title + "é"}},
       "https://a.example/p#b", std::string(300, 'x'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page_event(c.method, c.params);
    const auto meta = page->meta();
    EXPECT_EQ(meta.url, c.url);
    EXPECT_EQ(meta.title, c.title);
    EXPECT_EQ(meta.loading, c.loading);
  }
  EXPECT_EQ(page->main_frame(), "main-2");

  // Each change was announced once, the page still open.
  const auto changes = taken();
  // Ten rows, of which four concern another frame or another binding and change nothing, leave six
  // announcements. A row added above that changes the meta must be counted here too.
  ASSERT_EQ(changes.size(), 6u);
  EXPECT_EQ(changes[0].value["page"], json::parse(R"({"url":"https://a.example/p#top","title":"","loading":false})"));
  EXPECT_EQ(changes[0].value["open"], false);

  // An event of no page's session changes nothing.
  devtools.emit({{"method", "Page.frameNavigated"}, {"params", {{"frame", {{"id", "x"}, {"url", "https://b.example/"}}}}}});
  // The event before this one has no session at all, this one has a session that belongs to no
  // page. One settle() covers both, since events are handled in order.
  devtools.emit({{"method", "Page.frameNavigated"}, {"params", {{"frame", {{"id", "x"}, {"url", "https://b.example/"}}}}},
                 {"sessionId", "another"}});
  settle();
  EXPECT_EQ(page->meta().url, "https://a.example/p#b");
}

TEST_F(BrowserEvents, ADialogIsAcceptedAndToldToTheViewersAndFramesAreAcknowledgedAndKept) {
  // Taken before the dialogs open, so that the notes of both are there to receive.
  auto notes = page->notes();
  page_event("Page.javascriptDialogOpening", {{"type", "prompt"}, {"message", "Name?"}, {"defaultPrompt", "Ann"}});
  page_event("Page.javascriptDialogOpening", {{"type", "alert"}, {"message", "Hi"}});
  // Read without waiting: page_event() came back only after the marker sent behind each dialog had
  // been refused.
  const auto answers = devtools.commands("Page.handleJavaScriptDialog");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]["params"], json::parse(R"({"accept":true,"promptText":"Ann"})"));
  EXPECT_EQ(answers[0]["sessionId"], page->session_id);
  EXPECT_EQ(answers[1]["params"], json::parse(R"({"accept":true,"promptText":""})")) << "without a default prompt";
  for (const auto* expected : {R"({"type":"dialog","kind":"prompt","message":"Name?"})",
                               R"({"type":"dialog","kind":"alert","message":"Hi"})"}) {
    const auto note = run(notes.receive());
    ASSERT_TRUE(note);
    EXPECT_EQ(json::parse(*note), json::parse(expected));
  }

  const std::string jpeg = "\xFF\xD8\xFF\xE0 picture";
  // The sessionId inside the params is the screencast's own frame number, which the
  // acknowledgement must repeat. It has nothing to do with the DevTools session that page_event()
  // adds around it.
  page_event("Page.screencastFrame", {{"data", base::base64::encode(jpeg)}, {"sessionId", 7}});
  page_event("Page.screencastFrame", {{"data", "not base64!"}, {"sessionId", 8}});
  const auto acks = devtools.commands("Page.screencastFrameAck");
  ASSERT_EQ(acks.size(), 2u) << "every frame is acknowledged, also one that is dropped";
  EXPECT_EQ(acks[0]["params"], json::parse(R"({"sessionId":7})"));
  // The second frame does not decode, so it is neither counted nor put in place of the first
  // picture.
  EXPECT_EQ(page->frame_count.load(), 1u);
  ASSERT_TRUE(page->frames.get());
  EXPECT_EQ(*page->frames.get(), jpeg);
}

TEST_F(BrowserEvents, ATabThePageOpensIsClosedAndItsAddressLoadedInThePage) {
  struct Case {
    const char* name;
    // The last entry repeats for as long as the service keeps looking, so a single entry stands
    // for a tab that never changes.
    std::vector<std::string> urls;  // what each look at the new tab finds
    std::optional<std::string> loaded;
  };
  const std::vector<Case> cases = {
      {"an address after a blank start", {"", "about:blank", "example.com/next"}, "https://example.com/next"},
      {"the relay's own port", {"http://localhost:43121/api"}, std::nullopt},
      {"not a web address", {"mailto:a@example.com"}, std::nullopt},
      {"blank to the end", {"about:blank"}, "about:blank"},
      {"empty to the end", {""}, std::nullopt},
  };
  int tab = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = "tab-" + std::to_string(++tab);
    // Shared with the answer below, which stays installed after this round of the loop ends, and
    // atomic because the looks are counted and read on different threads.
    auto looks = std::make_shared<std::atomic<std::size_t>>(0);
    devtools.answer("Target.getTargetInfo", [urls = c.urls, looks](const json&) {
      // fetch_add gives the count before this look, so the first look reads entry 0. With three
      // entries, the third look and all later ones read entry 2.
      const auto& url = urls[std::min(looks->fetch_add(1), urls.size() - 1)];
      return std::optional<json>(json{{"result", {{"targetInfo", {{"url", url}}}}}});
    });
    const auto navigations = devtools.commands("Page.navigate").size();
    browser_event("Target.targetCreated", {{"targetInfo", {{"type", "page"}, {"targetId", target}, {"browserContextId", "ctx-one"}}}});
    // Closes add up over the rows: the third row waits for three of them, and the last must name
    // tab-3.
    const auto closes = devtools.wait_for("Target.closeTarget", static_cast<std::size_t>(tab));
    ASSERT_EQ(closes.size(), static_cast<std::size_t>(tab));
    EXPECT_EQ(closes.back()["params"], json({{"targetId", target}}));
    if (c.loaded) {
      const auto loads = devtools.wait_for("Page.navigate", navigations + 1);
      ASSERT_EQ(loads.size(), navigations + 1);
      EXPECT_EQ(loads.back()["params"]["url"], *c.loaded);
      EXPECT_EQ(loads.back()["sessionId"], page->session_id);
    } else {
      // A tab that stays empty is given up after ten looks. The other rows without a load are
      // decided by their first look, because an address that is refused is no reason to look
      // again.
      EXPECT_EQ(looks->load(), c.urls.back().empty() ? 10u : c.urls.size());
      // A load that must not happen cannot be waited for, so the count is taken after one more
      // round trip through the event task.
      settle();
      EXPECT_EQ(devtools.commands("Page.navigate").size(), navigations);
    }
  }

  // The page itself, a target of no chat's context, or one that is not a page start nothing.
  const auto looks = devtools.commands("Target.getTargetInfo").size();
  // target-one is the target of the fixture's own page, so only its id tells it apart from a tab
  // that the page opened in the same context.
  browser_event("Target.targetCreated", {{"targetInfo", {{"type", "page"}, {"targetId", "target-one"}, {"browserContextId", "ctx-one"}}}});
  browser_event("Target.targetCreated", {{"targetInfo", {{"type", "page"}, {"targetId", "t"}, {"browserContextId", "ctx-none"}}}});
  browser_event("Target.targetCreated", {{"targetInfo", {{"type", "worker"}, {"targetId", "w"}, {"browserContextId", "ctx-one"}}}});
  EXPECT_EQ(devtools.commands("Target.getTargetInfo").size(), looks);
}

TEST_F(BrowserEvents, ThePageIsRefusedItsOwnNavigationsToTheRelayPort) {
  page_event("Fetch.requestPaused", {{"requestId", "interception-1"}, {"request", {{"url", "http://127.0.0.1:43121/"}}}});
  std::vector<json> refusals;
  // settle() has its own marker refused by the same command, so the marker's refusals are left out
  // here.
  for (auto& refusal : devtools.commands("Fetch.failRequest"))
    if (refusal["params"]["requestId"] != "settle") refusals.push_back(std::move(refusal));
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0]["params"], json::parse(R"({"requestId":"interception-1","errorReason":"BlockedByClient"})"));
  EXPECT_EQ(refusals[0]["sessionId"], page->session_id);
}

TEST_F(BrowserEvents, AGoneOrCrashedTargetTakesItsPageAndItsContext) {
  const auto other = attach("other", saved_page("two"));
  ASSERT_TRUE(other);
  // The event comes without a session, so the page is found by its target id. The fixture's page
  // must stay, as the crash below needs it.
  browser_event("Target.targetDestroyed", {{"targetId", "target-two"}});
  EXPECT_EQ(service->page("other"), nullptr);
  EXPECT_TRUE(other->closed.get());
  // Waited for by count: one disposal here, and a second after the crash.
  const auto disposals = devtools.wait_for("Target.disposeBrowserContext");
  ASSERT_EQ(disposals.size(), 1u);
  EXPECT_EQ(disposals[0]["params"], json({{"browserContextId", "ctx-two"}}));

  // A crash names no target in its params; the session it arrives on tells which page is meant.
  page_event("Inspector.targetCrashed", json::object());
  EXPECT_EQ(service->page("chat"), nullptr);
  EXPECT_EQ(devtools.wait_for("Target.disposeBrowserContext", 2).size(), 2u);
}

TEST_F(BrowserEvents, TheEndOfTheConnectionIsTheLossOfTheBrowser) {
  devtools.disconnect();
  // settle() is of no use here, since no marker gets through a closed connection, so the state is
  // polled instead.
  EXPECT_TRUE(test_support::eventually([&] { return service->connected() == nullptr && page->closed.get(); }));
  EXPECT_EQ(service->open_pages(), 0u);
  // The page is marked closed a moment before its loss is announced.
  EXPECT_TRUE(test_support::eventually([&] {
    // The service announces from the runtime's threads, so the list is read under the fixture's
    // lock.
    std::lock_guard held(lock);
    return !announcements.empty();
  }));
  const auto gone = taken();
  // Losing the browser is told once for the chat, with a null page in place of the meta.
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].value["page"], nullptr);
}

class Nudge : public BrowserEvents {
 protected:
  std::size_t sent(const std::string& method) { return devtools.commands(method).size(); }
};

// No screencast frame is ever sent here, so the task runs through all its steps: it stops the
// screencast, starts it again and at last takes a screenshot.
TEST_F(Nudge, ASilentScreencastIsRestartedAndThenStandsInForAScreenshot) {
  const std::string jpeg = "\xFF\xD8\xFF\xDB shot";
  devtools.answer_result("Page.captureScreenshot", {{"data", base::base64::encode(jpeg)}});

  page->nudge();
  EXPECT_EQ(page->nudging.load(), false) << "no viewer, no task";

  page->viewers = 1;
  page->nudge();
  // The second call comes while the first one's task is still waiting for a frame, and must not
  // start another.
  page->nudge();
  const auto shots = devtools.wait_for("Page.captureScreenshot");
  ASSERT_EQ(shots.size(), 1u) << "two nudges at once start one task";
  EXPECT_EQ(shots[0]["params"], json::parse(R"({"format":"jpeg","quality":70,"optimizeForSpeed":true})"));
  EXPECT_EQ(sent("Page.stopScreencast"), 1u);
  // The last start is the one that belongs to the restart; attaching the page may have sent others
  // before it.
  EXPECT_EQ(devtools.commands("Page.startScreencast").back()["params"],
            json::parse(R"({"format":"jpeg","quality":70,"everyNthFrame":1})"));
  // The wait above ends when the command is recorded, which is before its answer has been decoded
  // and kept.
  EXPECT_TRUE(test_support::eventually([&] { return page->frames.get() != nullptr; }));
  EXPECT_EQ(*page->frames.get(), jpeg);
  EXPECT_EQ(page->frame_count.load(), 0u) << "a screenshot is no screencast frame";
}

TEST_F(Nudge, AFrameThatComesInTimeEndsTheTask) {
  page->viewers = 1;
  page->nudge();
  // Must arrive within the 200 ms that short_timings() gives the nudge, or the task goes on to
  // restart the screencast.
  page_event("Page.screencastFrame", {{"data", base::base64::encode(std::string("\xFF\xD8"))}, {"sessionId", 1}});
  EXPECT_TRUE(test_support::eventually([&] { return !page->nudging.load(); }));
  // A later nudge runs to its end after the first: had the first restarted the screencast, its stop
  // would be there before the second one's screenshot.
  devtools.answer_result("Page.captureScreenshot", json::object());
  // No frame follows this one, so it restarts the screencast and asks for a screenshot, whose
  // empty answer holds no picture.
  page->nudge();
  devtools.wait_for("Page.captureScreenshot");
  EXPECT_EQ(sent("Page.stopScreencast"), 1u) << "only the second nudge restarted the screencast";
}

}  // namespace
