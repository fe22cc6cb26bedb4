// The browser engine on Debian's headless Chromium (scripts/setup installs it) with a fixture site and
// a stand-in for the relay's port on 127.0.0.1: launch behind the keeper and re-adoption across a relay
// restart, the browser out of other users' reach, presets, titles, tabs, dialogs, failed loads, the
// relay port kept out of reach, and the screencast.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/block_on.hpp"
#include "base/async/deadline.hpp"
#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "relay/browser/json_text.hpp"
#include "relay/browser/service.hpp"
#include "tests/support/base/async_helpers.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/http/scripted_service.hpp"
#include "tests/support/base/processes.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/browser_keeper.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using relay::browser::Meta;
using relay::browser::Page;
using relay::browser::Preset;

const fs::path kChromium = "/usr/bin/chromium";

// The inodes of the TCP sockets that listen, IPv4 and IPv6.
std::set<std::string> listening_inodes() {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(test_support::read_text(table));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
      if (field.size() > 9 && field[3] == "0A") inodes.insert(field[9]);
    }
  }
  return inodes;
}

// The inodes of the sockets the process holds.
std::set<std::string> socket_inodes(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const auto target = fs::read_symlink(entry.path(), error).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

test_support::http::ScriptedAnswer html(std::string body) {
  return {.status = 200, .headers = {{"content-type", "text/html; charset=utf-8"}}, .body = std::move(body), .delay = {}};
}

class Chromium : public ::testing::Test {
 protected:
  Chromium() {
    site.answer("GET", "/title.html", html("<html><head><title>T1</title></head><body>one</body></html>"));
    site.answer("GET", "/long.html", html("<title>" + std::string(400, 'L') + "</title>"));
    site.answer("GET", "/blank.html", html(R"(<title>Blank</title><a id="out" target="_blank" href="/two.html">two</a>)"));
    site.answer("GET", "/two.html", html("<title>Two</title>"));
    site.answer("GET", "/phone.html",
                html(R"(<meta name="viewport" content="width=device-width, initial-scale=1"><title>Phone</title>)"));
    site.answer("GET", "/self.html",
                html("<title>Self</title><script>setTimeout(() => { location.href = 'http://localhost:" +
                     std::to_string(relay_port.port()) + "/navigated'; }, 50);</script>"));
    relay_port.answer("GET", "/navigated", html("the relay"));
    relay_port.answer("GET", "/fetched", html("the relay"));
    start_relay();
  }

  // The browser goes first, so that every relay's event task has seen its connection end before the
  // relays stop: a task still waiting for an event then would keep its connection alive for good.
  ~Chromium() override {
    if (auto chrome = service->connected()) connections.push_back(chrome);
    EXPECT_TRUE(test_support::kill_processes_naming(temp.path().string())) << "the browser outlived the test";
    // The browser's last events can still come in before the connection's end, so the wait is for the
    // end itself.
    for (const auto& chrome : connections) EXPECT_TRUE(test_support::eventually([&] { return chrome->cdp->closed(); }));
    connections.clear();
    service.reset();
    runtime.reset();
    stopped.clear();
  }

  // A relay of its own: a runtime and a browser service on the same support folder.
  void start_relay() {
    runtime = std::make_unique<base::async::Runtime>(2);
    relay::browser::SearchEnvironment search;
    search.browser_path = kChromium.string();
    service = relay::browser::BrowserService::create(temp / "support/browser", relay_port.port(), nullptr,
                                                     {{}, search, test_support::browser_keeper_program()});
  }
  // The relay ends; the browser, in a process group of its own, runs on. The stopped relay lets go of
  // the browser and its pages, but its runtime stays until the test ends, for the connection's event
  // task to see the connection end.
  void stop_relay() {
    if (auto chrome = service->connected()) {
      service->browser_gone(chrome);
      connections.push_back(std::move(chrome));
    }
    service.reset();
    stopped.push_back(std::move(runtime));
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return base::async::block_on(runtime->executor(), std::move(task));
  }

  std::shared_ptr<relay::browser::Chrome> launch() {
    auto launched = run(service->launch(true));
    if (!launched || !*launched) ADD_FAILURE() << "no browser: " << (launched ? "none" : launched.error().message);
    return launched ? *launched : nullptr;
  }

  // A chat's page in a browser context of its own, as the actions make one.
  std::shared_ptr<Page> open_page(const std::shared_ptr<relay::browser::Chrome>& chrome, const std::string& chat) {
    auto opened = run([&]() -> asio::awaitable<std::expected<std::shared_ptr<Page>, std::string>> {
      auto held = co_await service->launch_lock().lock();
      json context_params = {{"disposeOnDetach", false}};
      const auto context = co_await chrome->cdp->call("Target.createBrowserContext", std::move(context_params));
      if (!context) co_return std::unexpected(context.error());
      json target_params = {{"url", "about:blank"},
                            {"browserContextId", (*context)["browserContextId"]},
                            {"newWindow", true},
                            {"width", 1280},
                            {"height", 800}};
      const auto target = co_await chrome->cdp->call("Target.createTarget", std::move(target_params));
      if (!target) co_return std::unexpected(target.error());
      relay::browser::SavedPage saved{.context_id = relay::browser::text_at(*context, "/browserContextId"),
                                      .target_id = relay::browser::text_at(*target, "/targetId"),
                                      .preset = Preset::desktop,
                                      .downloads = ""};
      auto page = co_await service->attach_page(chrome, chat, std::move(saved));
      service->persist();
      if (!page) co_return std::unexpected(std::move(page).error().message);
      co_return std::move(*page);
    }());
    if (!opened) ADD_FAILURE() << opened.error();
    return opened ? *opened : nullptr;
  }

  // The first meta of the page that `accepted` takes, waiting a while for it.
  std::optional<Meta> meta_when(const std::shared_ptr<Page>& page, std::function<bool(const Meta&)> accepted) {
    auto receiver = page->meta_watch.subscribe();
    return run(base::async::with_deadline(receiver.wait_for(std::move(accepted)), std::chrono::steady_clock::now() + 30s));
  }

  // As if the user did it when `gesture`: a tab opens only on a user's click.
  json evaluate(const std::shared_ptr<Page>& page, const std::string& expression, bool gesture = false) {
    json params = {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}, {"userGesture", gesture}};
    auto answer = run(page->cdp->call("Runtime.evaluate", std::move(params), page->session_id));
    if (!answer) return json("error: " + answer.error());
    return relay::browser::value_at(*answer, "/result/value") ? *relay::browser::value_at(*answer, "/result/value") : json();
  }

  // [innerWidth, innerHeight, devicePixelRatio] once the page has taken the width: a window's new size
  // reaches the page a little after the browser has answered the resize.
  json viewport_at(const std::shared_ptr<Page>& page, int width) {
    return evaluate(page, "new Promise(resolve => { const look = () => innerWidth === " + std::to_string(width) +
                              " ? resolve([innerWidth, innerHeight, devicePixelRatio]) : setTimeout(look, 10); look(); })");
  }

  // The browsers' main processes: neither a browser's helpers nor its keeper, which pass the profile on.
  std::vector<pid_t> browsers() const {
    std::vector<pid_t> mains;
    for (const pid_t pid : test_support::processes_naming("--user-data-dir=" + (temp / "support/browser/profile").string())) {
      const auto command_line = test_support::read_text("/proc/" + std::to_string(pid) + "/cmdline");
      if (command_line.find("--type=") == std::string::npos && command_line.find("--browser-keeper") == std::string::npos)
        mains.push_back(pid);
    }
    return mains;
  }

  std::string url(const std::string& path) const { return site.url() + path; }

  test_support::TempDir temp;
  // Chromium writes caches and settings under the home folder, and its singleton socket under the
  // temporary folder, where a browser killed at the test's end leaves it.
  test_support::ScopedVariable home{"HOME", (temp / "home").string()};
  test_support::ScopedVariable tmpdir{"TMPDIR", temp.path().string()};
  test_support::http::ScriptedService site;
  test_support::http::ScriptedService relay_port;
  std::vector<std::unique_ptr<base::async::Runtime>> stopped;  // the runtimes of relays that ended
  std::unique_ptr<base::async::Runtime> runtime;
  std::shared_ptr<relay::browser::BrowserService> service;
  std::vector<std::shared_ptr<relay::browser::Chrome>> connections;  // the browsers the relays connected to
};

TEST_F(Chromium, ConcurrentLaunchesStartOneBrowserApartFromTheRelayAndSaveIt) {
  ASSERT_TRUE(fs::exists(kChromium)) << "Debian's chromium package is missing; scripts/setup installs it";
  using Launched = std::expected<std::shared_ptr<relay::browser::Chrome>, relay::browser::BrowserError>;
  Launched first, second;
  // Parameters, not captures: a coroutine outlives the lambda expression that made it.
  const auto launch_into = [](std::shared_ptr<relay::browser::BrowserService> browser, Launched& out) -> asio::awaitable<void> {
    out = co_await browser->launch(true);
  };
  auto one = base::async::spawn(runtime->executor(), launch_into(service, first));
  auto two = base::async::spawn(runtime->executor(), launch_into(service, second));
  run(one.join());
  run(two.join());
  ASSERT_TRUE(first && *first) << (first ? "none" : first.error().message);
  ASSERT_TRUE(second && *second) << (second ? "none" : second.error().message);
  EXPECT_EQ(*first, *second);
  const auto chrome = *first;
  EXPECT_EQ(browsers(), std::vector<pid_t>{chrome->pid});
  EXPECT_NE(::getpgid(chrome->pid), ::getpgid(0)) << "the browser is in its keeper's process group";
  EXPECT_TRUE(chrome->product.starts_with("Chrome/156.")) << chrome->product;
  EXPECT_EQ(service->connected(), chrome);

  const auto state = service->folder() / "state.json";
  EXPECT_EQ(test_support::read_text(state), "{\n  \"pid\": " + std::to_string(chrome->pid) + ",\n  \"pages\": {}\n}");
  EXPECT_EQ(test_support::mode_of(state), 0600);
  EXPECT_EQ(test_support::mode_of(service->profile()), 0700);
}

TEST_F(Chromium, ARestartedRelayReadoptsItsSavedPageAndDisposesOfOneWhoseTargetIsGone) {
  auto chrome = launch();
  ASSERT_TRUE(chrome);
  const auto pid = chrome->pid;
  auto kept = open_page(chrome, "kept");
  auto lost = open_page(chrome, "lost");
  ASSERT_TRUE(kept && lost);
  const auto kept_target = kept->target_id;
  const auto lost_target = lost->target_id;
  const auto lost_context = lost->context_id;
  // What the relay held goes with it.
  kept.reset();
  lost.reset();
  chrome.reset();
  stop_relay();

  // While no relay runs, another client of the keeper closes the lost page's tab.
  {
    base::async::Runtime other(1);
    base::async::block_on(other.executor(), [&]() -> asio::awaitable<void> {
      auto cdp = co_await relay::browser::Cdp::connect(temp / "support/browser/devtools.sock");
      CO_ASSERT_TRUE(cdp.has_value());
      json params = {{"targetId", lost_target}};
      (void)co_await (*cdp)->call("Target.closeTarget", std::move(params));
    }());
  }

  start_relay();
  auto adopted = run(service->launch(false));
  ASSERT_TRUE(adopted && *adopted) << (adopted ? "none" : adopted.error().message);
  EXPECT_EQ((*adopted)->pid, pid) << "the pid saved in state.json";
  EXPECT_EQ(browsers(), std::vector<pid_t>{pid}) << "no second browser";
  const auto again = service->page("kept");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->target_id, kept_target);
  EXPECT_EQ(service->page("lost"), nullptr);
  const auto saved = json::parse(test_support::read_text(service->folder() / "state.json"));
  EXPECT_EQ(saved["pid"], pid);
  EXPECT_TRUE(saved["pages"].contains("kept"));
  EXPECT_FALSE(saved["pages"].contains("lost"));
  const auto contexts = run((*adopted)->cdp->call("Target.getBrowserContexts", json::object()));
  ASSERT_TRUE(contexts);
  EXPECT_EQ((*contexts)["browserContextIds"].dump().find(lost_context), std::string::npos) << "its context was disposed";

  // The re-adopted page works as before.
  ASSERT_TRUE(run(service->navigate(again, url("/title.html"))));
  EXPECT_TRUE(meta_when(again, [](const Meta& meta) { return meta.title == "T1"; }));
}

// Other local users reach the browser neither through a TCP port (it listens on none, nor does its
// keeper) nor through the keeper's socket: the folder keeps them out, and so does the keeper's own check
// when the folder lets them in.
TEST_F(Chromium, OnlyThisUsersProcessesReachTheBrowser) {
  const auto chrome = launch();
  ASSERT_TRUE(chrome);
  const auto profile_argument = "--user-data-dir=" + service->profile().string();
  // Read once, without a second look at /proc: other tests' processes come and go meanwhile.
  const auto in_profile = test_support::processes_naming(profile_argument);
  const auto browser_processes = test_support::processes_where([&](pid_t pid) {
    return ::getpgid(pid) == ::getpgid(chrome->pid) || std::ranges::find(in_profile, pid) != in_profile.end();
  });
  ASSERT_FALSE(browser_processes.empty());
  const auto listening = listening_inodes();
  for (const pid_t pid : browser_processes) {
    for (const auto& inode : socket_inodes(pid)) {
      EXPECT_FALSE(listening.contains(inode)) << "process " << pid << " listens";
    }
  }

  const auto socket = service->keeper_socket();
  EXPECT_EQ(test_support::mode_of(service->folder()), 0700);
  EXPECT_EQ(test_support::mode_of(socket), 0600);
  const std::string version = R"({"id":1,"method":"Browser.getVersion"})";
  const auto own = test_support::devtools_call(socket, version);
  EXPECT_EQ(own.status, 0);
  EXPECT_TRUE(own.answer.find("Chrome/") != std::string::npos) << own.answer;
  if (!test_support::can_run_as_other_user()) GTEST_SKIP() << "only root can start a process as another user";
  EXPECT_EQ(test_support::devtools_call(socket, version, true).status, 1) << "the folder keeps another user out";
  for (const auto& folder : {temp.path(), temp / "support", service->folder()})
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(socket, fs::perms::all);
  EXPECT_EQ(test_support::devtools_call(socket, version, true).status, 2) << "the keeper lets another user go unanswered";
  EXPECT_EQ(test_support::devtools_call(socket, version).status, 0) << "and serves this user on";
}

TEST_F(Chromium, PresetsGiveThePageTheirViewport) {
  const auto chrome = launch();
  ASSERT_TRUE(chrome);
  const auto page = open_page(chrome, "chat");
  ASSERT_TRUE(page);
  ASSERT_TRUE(chrome->chrome_height());
  EXPECT_GE(*chrome->chrome_height(), 1u);
  EXPECT_LE(*chrome->chrome_height(), 399u);
  EXPECT_EQ(viewport_at(page, 1280), json::parse("[1280,800,1]"));

  // A page made for phones is laid out at the phone's width.
  ASSERT_TRUE(run(service->navigate(page, url("/phone.html"))));
  ASSERT_TRUE(meta_when(page, [](const Meta& meta) { return meta.title == "Phone"; }));
  run(service->apply_viewport(chrome, page, Preset::phone));
  EXPECT_EQ(viewport_at(page, 390), json::parse("[390,844,2]"));
  json params = {{"targetId", page->target_id}};
  const auto window = run(chrome->cdp->call("Browser.getWindowForTarget", std::move(params)));
  ASSERT_TRUE(window);
  EXPECT_EQ((*window)["bounds"]["width"], 500);

  run(service->apply_viewport(chrome, page, Preset::tablet));
  EXPECT_EQ(viewport_at(page, 820), json::parse("[820,1180,1]"));
  EXPECT_EQ(page->meta().preset, Preset::tablet);
}

TEST_F(Chromium, TitlesReachTheMetaAndATabALinkOpensIsFoldedIntoThePage) {
  const auto chrome = launch();
  ASSERT_TRUE(chrome);
  const auto page = open_page(chrome, "chat");
  ASSERT_TRUE(page);
  ASSERT_TRUE(run(service->navigate(page, url("/title.html"))));
  const auto titled = meta_when(page, [](const Meta& meta) { return meta.title == "T1"; });
  ASSERT_TRUE(titled);
  EXPECT_EQ(titled->url, url("/title.html"));
  ASSERT_TRUE(run(service->navigate(page, url("/long.html"))));
  EXPECT_TRUE(meta_when(page, [](const Meta& meta) { return meta.title == std::string(300, 'L'); }));

  ASSERT_TRUE(run(service->navigate(page, url("/blank.html"))));
  ASSERT_TRUE(meta_when(page, [](const Meta& meta) { return meta.title == "Blank"; }));
  evaluate(page, "document.getElementById('out').click()", true);
  const auto folded = meta_when(page, [](const Meta& meta) { return meta.title == "Two"; });
  ASSERT_TRUE(folded);
  EXPECT_EQ(folded->url, url("/two.html"));
  const auto targets = run(chrome->cdp->call("Target.getTargets", json::object()));
  ASSERT_TRUE(targets);
  int in_context = 0;
  for (const auto& info : (*targets)["targetInfos"])
    in_context += info.value("type", "") == "page" && info.value("browserContextId", "") == page->context_id;
  EXPECT_EQ(in_context, 1) << "the new tab was closed: " << targets->dump();
}

TEST_F(Chromium, AnAlertIsAcceptedAndToldToTheViewersAndAFailedLoadSaysWhy) {
  const auto chrome = launch();
  ASSERT_TRUE(chrome);
  const auto page = open_page(chrome, "chat");
  ASSERT_TRUE(page);
  auto notes = page->notes();
  EXPECT_EQ(evaluate(page, "alert('hello'); 'after'"), "after") << "the alert was answered";
  const auto note = run(base::async::with_deadline(notes.receive(), std::chrono::steady_clock::now() + 10s));
  ASSERT_TRUE(note && *note);
  EXPECT_EQ(json::parse(**note), json::parse(R"({"type":"dialog","kind":"alert","message":"hello"})"));

  const auto closed_port = [] {
    test_support::http::ScriptedService gone;
    return gone.port();
  }();
  EXPECT_EQ(run(service->navigate(page, "http://127.0.0.1:" + std::to_string(closed_port) + "/")).error().message,
            "The page did not load: net::ERR_CONNECTION_REFUSED");
}

// The blocked-URL list keeps requests off the relay's port, but not the page's own navigations; those
// are paused and refused as they start.
TEST_F(Chromium, ThePageReachesNothingOnTheRelayPort) {
  const auto chrome = launch();
  ASSERT_TRUE(chrome);
  const auto page = open_page(chrome, "chat");
  ASSERT_TRUE(page);
  ASSERT_TRUE(run(service->navigate(page, url("/title.html"))));
  ASSERT_TRUE(meta_when(page, [](const Meta& meta) { return meta.title == "T1"; }));
  EXPECT_EQ(evaluate(page, "fetch('http://127.0.0.1:" + std::to_string(relay_port.port()) +
                               "/fetched').then(() => 'reached', () => 'refused')"),
            "refused");

  ASSERT_TRUE(run(service->navigate(page, url("/self.html"))));
  const auto refused = meta_when(page, [](const Meta& meta) { return meta.url.starts_with("chrome-error:"); });
  EXPECT_TRUE(refused) << "the page's own navigation to the relay's port ends in an error page";
  EXPECT_TRUE(relay_port.requests().empty()) << relay_port.requests().front().target;
}

TEST_F(Chromium, AViewerGetsJpegFrames) {
  const auto chrome = launch();
  ASSERT_TRUE(chrome);
  const auto page = open_page(chrome, "chat");
  ASSERT_TRUE(page);
  ASSERT_TRUE(run(service->navigate(page, url("/title.html"))));
  auto frames = page->frames.subscribe();
  page->viewers = 1;
  page->start_screencast();
  const auto frame = run(base::async::with_deadline(frames.wait_for([](const relay::browser::Frame& f) { return f != nullptr; }),
                                                    std::chrono::steady_clock::now() + 20s));
  ASSERT_TRUE(frame && *frame);
  ASSERT_GE((*frame)->size(), 2u);
  EXPECT_EQ((*frame)->substr(0, 2), "\xFF\xD8");
  EXPECT_GE(page->frame_count.load(), 1u);
}

}  // namespace
