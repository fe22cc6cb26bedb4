// The browser service's own state over a fake browser: state.json as written and read, forgetting pages
// and losing the browser by identity, the status, and the meta setters' announcements.
#include <sys/stat.h>

#include <thread>

#include "relay/browser/service.hpp"
#include "tests/relay/browser/fake_fixture.hpp"
#include "tests/support/base/files.hpp"

namespace {

using browser_test::FakeBrowserTest;
using nlohmann::json;
using relay::browser::Saved;

// Gives the tests the raw text of state.json, so they can pin its exact bytes as well as what
// read_saved makes of them.
class BrowserState : public FakeBrowserTest {
 protected:
  std::string state_text() { return test_support::read_text(service->folder() / "state.json"); }
};

TEST_F(BrowserState, StateJsonIsTheIndentedOwnerOnlyRecordOfTheConnectedBrowser) {
  // Has to run before adopt: it shows that persist writes nothing while no browser is connected,
  // so the file checked further down can only come from the adoption.
  service->persist();
  EXPECT_FALSE(std::filesystem::exists(service->folder() / "state.json")) << "no browser, nothing written";

  Saved saved;
  saved.pid = 0;
  // Each member gets a value of its own, so a dropped or swapped member shows in the exact text
  // below.
  saved.pages["chat-1"] = {.context_id = "ctx", .target_id = "target", .preset = relay::browser::Preset::tablet,
                           .downloads = "/tmp/d"};
  adopt(saved);
  ASSERT_TRUE(chrome);
  // No persist call stands between adopt and this read: the file has to be written by the time
  // adopt returns.
  EXPECT_EQ(state_text(), R"({
  "pid": 0,
  "pages": {
    "chat-1": {
      "contextId": "ctx",
      "targetId": "target",
      "preset": "tablet",
      "downloads": "/tmp/d"
    }
  }
})");
  EXPECT_EQ(test_support::mode_of(service->folder() / "state.json"), 0600);
  // The mask keeps the group and other bits only. A folder of mode 0700 gives 0 and passes, while
  // 0750 would leave 050 and fail.
  EXPECT_EQ(test_support::mode_of(service->folder()) & 077, 0);

  // Closing the last page rewrites the file with an empty pages object; the browser's record
  // itself stays.
  run(service->close_page(service->page("chat-1")));
  EXPECT_EQ(state_text(), "{\n  \"pid\": 0,\n  \"pages\": {}\n}");
  EXPECT_EQ(test_support::names_in(service->folder()), (std::vector<std::string>{"devtools.sock", "state.json"}))
      << "no temporary file is left";
}

TEST_F(BrowserState, ReadingStateJsonNeverFailsAndSetsADamagedFileAside) {
  // pid and chats are what read_saved must still recover from the text; damaged says whether the
  // file must also be moved out of the way.
  struct Case {
    const char* text;
    std::uint32_t pid;
    std::vector<std::string> chats;
    bool damaged;
  };
  // Unknown members, the positional array form and surrounding blanks are all read without damage.
  // A repeated name, an empty text or trailing text loses everything, which gives pid 0 and no
  // pages. In the last case only page b lacks its contextId, so pid 7 and page a survive, yet the
  // file is still set aside.
  const Case cases[] = {
      {R"({"pid": 7})", 7, {}, false},
      {R"({"pid": 7, "other": [1, {"x": 2}], "pages": {"a": {"contextId": "c", "targetId": "t"}}})", 7, {"a"}, false},
      {R"([9, {"a": ["c", "t", "phone", "/d"]}])", 9, {"a"}, false},
      {R"(  {"pid": 7}  )", 7, {}, false},
      {R"({"pid": 7, "pid": 8})", 0, {}, true},
      {"", 0, {}, true},
      {R"({"pid": 7} x)", 0, {}, true},
      {R"({"pid": 7, "pages": {"a": {"contextId": "c", "targetId": "t"}, "b": {"targetId": "t"}}})", 7, {"a"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts each case from nothing, or a file set aside by the case before would be counted in
    // the names below.
    std::filesystem::remove_all(service->folder());
    test_support::write_text(service->folder() / "state.json", c.text);
    const auto saved = service->read_saved();
    EXPECT_EQ(saved.pid, c.pid);
    std::vector<std::string> chats;
    for (const auto& [chat, page] : saved.pages) chats.push_back(chat);
    EXPECT_EQ(chats, c.chats);
    const auto names = test_support::names_in(service->folder());
    // For a damaged text the renamed file must be the only entry, so state.json has to be moved
    // rather than copied. Only the start of the name is compared, since what follows it varies.
    EXPECT_EQ(names.size() == 1 && names[0].starts_with("state.json.damaged-"), c.damaged) << names.size();
  }
  std::filesystem::remove_all(service->folder());
  EXPECT_EQ(service->read_saved().pid, 0u) << "no file";
}

// Saves race: the event task forgets pages while actions save. Whatever the interleaving, the file
// ends up as the last state, whole.
TEST_F(BrowserState, RacingSavesLeaveTheNewestStateWhole) {
  // Each worker takes every eighth page from its own index on: worker 0 forgets pages 0, 8, up to
  // 72. That makes ten pages per thread, and no page is forgotten twice.
  constexpr std::size_t kWorkers = 8;
  Saved saved;
  for (int i = 0; i < 80; ++i) saved.pages["chat-" + std::to_string(i)] = saved_page(std::to_string(i));
  adopt(saved);
  // Without all 80 pages open at the start, the empty file at the end would prove little.
  ASSERT_EQ(service->open_pages(), 80u);
  // The list is taken before the threads start and never changed afterwards, so they can share it
  // by reference. The worker number is captured by value because the loop goes on changing it.
  auto pages = service->pages();
  std::vector<std::thread> workers;
  for (std::size_t worker = 0; worker < kWorkers; ++worker) {
    workers.emplace_back([&, worker] {
      for (std::size_t i = worker; i < pages.size(); i += kWorkers) service->forget(pages[i]);
    });
  }
  for (auto& worker : workers) worker.join();
  // If a save holding an older state were written last, some chats would still be listed here.
  EXPECT_EQ(state_text(), "{\n  \"pid\": 0,\n  \"pages\": {}\n}");
  EXPECT_EQ(test_support::names_in(service->folder()), (std::vector<std::string>{"devtools.sock", "state.json"}));
}

TEST_F(BrowserState, APageIsForgottenOnlyWhileItIsItsChatsPage) {
  adopt();
  ASSERT_TRUE(chrome) << "the stand-in browser was not adopted";
  const auto first = attach("chat", saved_page("one"));
  ASSERT_TRUE(first);
  // Discards the announcements so far. The empty check below then covers the replacement of the
  // page, the persist and the forgetting of the stale page: none of them may announce anything.
  taken();
  const auto second = attach("chat", saved_page("two"));
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->closed.get()) << "the replaced page's viewers are told it is gone";
  EXPECT_FALSE(second->closed.get());

  // Brings the file up to date first, so that any difference after forgetting the stale page is
  // the doing of that call.
  service->persist();
  const auto before = state_text();
  // Both pages carry the chat id "chat", so a forget that went by the chat's name would drop the
  // second page here. The page object itself has to decide.
  service->forget(first);
  EXPECT_EQ(service->page("chat"), second);
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(state_text(), before);
  EXPECT_EQ(service->empty_since(), std::nullopt);

  service->forget(second);
  EXPECT_EQ(service->page("chat"), nullptr);
  EXPECT_TRUE(second->closed.get());
  // The time without pages starts when the last page goes; above it was still unset, because the
  // second page was open.
  EXPECT_TRUE(service->empty_since().has_value());
  const auto gone = taken();
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].chat, "chat");
  // With its page gone the chat still gets a viewport, the same desktop one of 1280 by 800 that
  // the status gives a chat without a page.
  EXPECT_EQ(gone[0].value, json::parse(R"({"page":null,"viewport":{"preset":"desktop","width":1280,"height":800},"open":false})"));
  EXPECT_EQ(service->read_saved().pages.size(), 0u);
}

TEST_F(BrowserState, LosingTheBrowserTakesItsPagesOnlyWhenItIsStillTheConnectedOne) {
  Saved saved;
  saved.pages["a"] = saved_page("a");
  saved.pages["b"] = saved_page("b");
  adopt(saved);
  ASSERT_TRUE(chrome);
  taken();
  // Shares the name and the connection of the adopted browser but is another object, so only a
  // comparison of identity tells the two apart.
  const auto old = std::make_shared<relay::browser::Chrome>("Chrome", chrome->cdp, 0, relay::browser::BrowserProcess());
  service->browser_gone(old);
  EXPECT_EQ(service->connected(), chrome);
  EXPECT_EQ(service->open_pages(), 2u);

  // Taken before the loss, because afterwards the service lists no pages and their closed flags
  // could not be reached through it.
  const auto pages = service->pages();
  service->browser_gone(chrome);
  EXPECT_EQ(service->connected(), nullptr);
  EXPECT_EQ(service->open_pages(), 0u);
  // Unlike forgetting the last page, losing the browser leaves this unset, although no page is
  // open either way.
  EXPECT_EQ(service->empty_since(), std::nullopt);
  for (const auto& page : pages) EXPECT_TRUE(page->closed.get()) << page->chat;
  const auto gone = taken();
  ASSERT_EQ(gone.size(), 2u);
  EXPECT_EQ(gone[0].chat, "a");
  EXPECT_EQ(gone[1].chat, "b");
  EXPECT_EQ(gone[1].value["page"], nullptr);
  EXPECT_TRUE(std::filesystem::exists(service->folder() / "state.json")) << "the saved state stays for a next relay";
}

TEST_F(BrowserState, TheStatusShowsTheChatsPageAndWhetherABrowserCanRun) {
  const json no_page_viewport = json::parse(R"({"preset":"desktop","width":1280,"height":800})");
  auto status = service->status("chat");
  // Compares the whole object, so a member added to the status has to be added here. The reason is
  // given only while no browser is available; its absence is checked after the adoption.
  EXPECT_EQ(status, json({{"available", false},
                          {"browser", nullptr},
                          {"running", false},
                          {"page", nullptr},
                          {"viewport", no_page_viewport},
                          {"limit", 4},
                          {"open", 0},
                          {"reason", "No Chrome, Chromium, Edge or Brave was found on this Mac. Install Google Chrome to use the browser."}}));

  adopt();
  ASSERT_TRUE(chrome) << "the stand-in browser was not adopted";
  const auto page = attach("chat", saved_page("one"));
  ASSERT_TRUE(page);
  service->set_url(*page, "https://example.com/");
  service->set_title(*page, "Example");
  status = service->status("chat");
  EXPECT_EQ(status["available"], true) << "a connected browser is available though none is installed";
  EXPECT_FALSE(status.contains("reason"));
  EXPECT_EQ(status["browser"], "Chrome/156.0.8078.159");
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["page"], json::parse(R"({"url":"https://example.com/","title":"Example","loading":false})"));
  EXPECT_EQ(status["open"], 1);
  // Another chat sees neither this page nor its viewport, although both chats share the one
  // browser.
  EXPECT_EQ(service->status("other")["page"], nullptr);
  EXPECT_EQ(service->status("other")["viewport"], no_page_viewport);
  // The endpoint is passed through as given, while both ids come from the saved page "one".
  EXPECT_EQ(service->agent_access(*page, "ws://agents"),
            json({{"endpoint", "ws://agents"}, {"contextId", "ctx-one"}, {"targetId", "target-one"}}));
}

TEST_F(BrowserState, AMetaSetterAnnouncesOnlyAChange) {
  adopt();
  ASSERT_TRUE(chrome) << "the stand-in browser was not adopted";
  const auto page = attach("chat", saved_page("one"));
  ASSERT_TRUE(page);
  taken();
  // Subscribes before the setters run, so that the change of URL is news to the watcher awaited at
  // the end.
  auto watcher = page->meta_watch.subscribe();
  service->set_url(*page, "https://example.com/");
  // Repeats the same URL, and the next call sets loading to the false it already has. Three setter
  // calls therefore make a single announcement.
  service->set_url(*page, "https://example.com/");
  service->set_loading(*page, false);
  const auto changes = taken();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].value, json::parse(R"({"page":{"url":"https://example.com/","title":"","loading":false},
                                              "viewport":{"preset":"desktop","width":1280,"height":800},"open":false})"));
  EXPECT_EQ(run(watcher.changed()).url, "https://example.com/");
}

}  // namespace
