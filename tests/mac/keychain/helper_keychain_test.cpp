// The secret store over real exchanges: each call starts this executable as its helper, or a script
// that stalls or lies in its place.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "base/process/alive.hpp"
#include "base/text/hex.hpp"
#include "mac/keychain/helper_keychain.hpp"
#include "tests/mac/keychain/fixture.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/files.hpp"

namespace test_mac {
namespace {

namespace fs = std::filesystem;
using mac::keychain::HelperKeychain;
using test_support::eventually;
using namespace std::chrono_literals;

constexpr const char* kNoResponse =
    "Keychain: macOS Keychain did not respond. Unlock your login keychain or dismiss a Keychain prompt, then try again.";
constexpr const char* kBusy = "Keychain: macOS Keychain is busy. Try again shortly.";

// Takes the result of get as well as of set. A success becomes the text "no error", so a
// comparison with an expected error fails with something readable.
std::string error_of(const auto& result) { return result ? std::string("no error") : result.error().message(); }

// The item's text, "<none>" when there is no item, or the error's text.
std::string shown(const std::expected<std::optional<std::string>, store::StoreError>& result) {
  if (!result) return "error: " + result.error().message();
  return result->value_or("<none>");
}

// A file that doesn't exist yet counts as 0 lines, so a test can poll this before the first helper
// has written anything.
std::size_t lines_in(const fs::path& path) {
  std::ifstream file(path);
  std::size_t count = 0;
  for (std::string line; std::getline(file, line);) ++count;
  return count;
}

TEST(HelperKeychain, ItemsRoundTripThroughTheHelper) {
  KeychainPlace place;
  HelperKeychain keychain(place.settings());
  EXPECT_EQ(keychain.describe(), "HelperKeychain");
  // Quotes, a backslash, a line break, a control byte and a two-byte letter: the characters that
  // get damaged if the JSON between the store and its helper is escaped or decoded wrongly.
  const std::string value = "say \"hi\" \\ back\nslash / \x01 h\xc3\xa9/";

  EXPECT_EQ(shown(keychain.get("relay-master-key")), "<none>");
  // Removing an item that doesn't exist is a success, just as reading one gives no item instead of
  // an error.
  EXPECT_TRUE(keychain.remove("relay-master-key"));
  ASSERT_TRUE(keychain.set("relay-master-key", "first"));
  ASSERT_TRUE(keychain.set("relay-master-key", value));
  EXPECT_EQ(shown(keychain.get("relay-master-key")), value);

  // One owner-only file per account, named by the account's bytes, in an owner-only folder.
  const auto file = place.items_folder() / (base::hex::encode(std::string_view("relay-master-key")) + ".item");
  // The folder holds exactly one name after two sets, so the second replaced the file and left no
  // temporary one behind.
  EXPECT_EQ(test_support::names_in(place.items_folder()), std::vector<std::string>{file.filename().string()});
  EXPECT_EQ(test_support::mode_of(place.items_folder()), 0700);
  EXPECT_EQ(test_support::mode_of(file), 0600);
  // The file holds the plain bytes of the value, without the escapes used on the way to the
  // helper.
  EXPECT_EQ(test_support::read_text(file), value);

  // The account has a colon and a letter outside ASCII. Neither matters for the file name, which
  // is the hex of the account's bytes.
  ASSERT_TRUE(keychain.set("peer:\xc3\xa9", "other"));
  EXPECT_TRUE(keychain.remove("relay-master-key"));
  EXPECT_EQ(shown(keychain.get("relay-master-key")), "<none>");
  EXPECT_EQ(shown(keychain.get("peer:\xc3\xa9")), "other");
}

// Start-up reads its items in one helper run; what was read ahead is handed out once, and a set drops it.
TEST(HelperKeychain, ItemsReadAheadComeFromOneHelperRunAndOnlyOnce) {
  KeychainPlace place;
  HelperKeychain other(place.settings());
  ASSERT_TRUE(other.set("a", "first"));
  const auto runs = place.path() / "runs";
  // The link gives the real path of this test executable, which the script below can start again
  // as the helper.
  const auto own = fs::read_symlink("/proc/self/exe");
  // The script adds a line to the runs file and then becomes the real helper with the same
  // arguments, so the number of lines is the number of helper runs.
  const auto counted = place.script("counted", "echo run >> '" + runs.string() + "'\nexec '" + own.string() + "' \"$@\"\n");
  HelperKeychain keychain(place.settings_with_helper(counted));

  keychain.read_ahead({"a", "b"});
  EXPECT_EQ(shown(keychain.get("a")), "first");
  // That an item is missing is also something read ahead: this get answers without a helper, and
  // the count stays at 1.
  EXPECT_EQ(shown(keychain.get("b")), "<none>");
  EXPECT_EQ(lines_in(runs), 1u);

  // This store has the plain settings, so its own helper runs aren't counted, and the counted
  // store isn't told of the change.
  ASSERT_TRUE(other.set("a", "second"));
  EXPECT_EQ(shown(keychain.get("a")), "second");  // taken once: this get asked the helper
  EXPECT_EQ(lines_in(runs), 2u);

  keychain.read_ahead({"a"});
  // Had the set left the value read ahead in place, the get below would return "second".
  ASSERT_TRUE(keychain.set("a", "third"));
  EXPECT_EQ(shown(keychain.get("a")), "third");

  HelperKeychain failing(place.settings_with_helper(place.path() / "no-such-helper"));
  // Reading ahead reports no failure itself. The get that follows finds nothing kept, asks the
  // helper, and returns the error.
  failing.read_ahead({"a"});
  EXPECT_EQ(error_of(failing.get("a")), "Keychain: Cannot start the Keychain connection. Try again.");
}

TEST(HelperKeychain, FailuresOfThePlaceAreKeychainErrors) {
  KeychainPlace place;
  // Builds the expected text around an errno value, which the store reports as the status of the
  // failure.
  const auto access = [](int status) {
    return "Keychain: macOS Keychain access failed (" + std::to_string(status) +
           "). Unlock your login keychain or allow access, then try again.";
  };
  {
    // A file where the data home should be a folder.
    test_support::write_text(place.path() / "data", "");
    HelperKeychain keychain(place.settings());
    EXPECT_EQ(error_of(keychain.set("a", "v")), access(ENOTDIR));
    EXPECT_EQ(error_of(keychain.get("a")), access(ENOTDIR));
    // The file must go, because the last block needs a folder at this path.
    fs::remove(place.path() / "data");
  }
  {
    // No data home at all: the items have nowhere to be, and nothing is written relative to here.
    auto settings = place.settings();
    // Both variables are removed, since by the XDG convention HOME supplies the default when
    // XDG_DATA_HOME is not set.
    settings.environment = with_variables(*settings.environment, {}, {"XDG_DATA_HOME", "HOME"});
    HelperKeychain keychain(settings);
    EXPECT_EQ(error_of(keychain.set("a", "v")), access(ENOENT));
  }
  {
    HelperKeychain keychain(place.settings());
    // Written straight to the item's file, past the store. The byte 0xff never occurs in UTF-8, so
    // the helper finds an item that can't be returned as text.
    test_support::write_text(place.items_folder() / (base::hex::encode(std::string_view("bytes")) + ".item"), "\xff");
    EXPECT_EQ(error_of(keychain.get("bytes")), "Keychain: A Keychain item is not text.");
  }
}

TEST(HelperKeychain, HelpersThatLieOrFailGiveTheExchangeTexts) {
  KeychainPlace place;
  struct Case {
    const char* name;
    const char* body;
    const char* error;  // nullptr: success
  };
  // White space around the answer is accepted, while a wrong type, an unknown member or no output
  // is unreadable. A good answer doesn't count if the helper then exits with 3 or is killed. In
  // "own text" the shell script holds two backslashes before each quote, printf turns them into
  // one, and JSON decoding leaves just the quote.
  const Case cases[] = {
      {"spaced", "printf ' {\"Ok\":\"v\"} \\n'\n", nullptr},
      {"number", "printf '{\"Ok\":5}'\n", "Keychain: macOS Keychain returned an unreadable response. Try again."},
      {"member", "printf '{\"Value\":\"v\"}'\n", "Keychain: macOS Keychain returned an unreadable response. Try again."},
      {"nothing", "exit 0\n", "Keychain: macOS Keychain returned an unreadable response. Try again."},
      {"own text", "printf '{\"Err\":\"locked \\\\\"x\\\\\"\"}'\n", "Keychain: locked \"x\""},
      {"exit 3", "printf '{\"Ok\":null}'\nexit 3\n", "Keychain: The Keychain connection failed. Try again."},
      {"killed", "printf '{\"Ok\":null}'\nkill -9 $$\n", "Keychain: The Keychain connection failed. Try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HelperKeychain keychain(place.settings_with_helper(place.script(c.name, c.body)));
    const auto got = keychain.get("a");
    if (c.error == nullptr) {
      EXPECT_EQ(shown(got), "v");
    } else {
      EXPECT_EQ(error_of(got), c.error);
    }
  }
  HelperKeychain missing(place.settings_with_helper(place.path() / "no-such-helper"));
  EXPECT_EQ(error_of(missing.set("a", "v")), "Keychain: Cannot start the Keychain connection. Try again.");
}

TEST(HelperKeychain, AStalledHelperIsKilledAndReapedAtTheDeadline) {
  KeychainPlace place;
  struct Case {
    const char* name;
    const char* body;
  };
  // Silent, or done answering but never exiting.
  const Case cases[] = {
      {"silent", "echo $$ > \"$0.pid\"\nexec sleep 60\n"},
      {"lingering", "echo $$ > \"$0.pid\"\nprintf '{\"Ok\":null}'\nexec >&-\nexec sleep 60\n"},
  };
  // The second script closes its output after a full answer, so the reader sees the end of it
  // while the process lives on. The exchange has to wait for the exit too, under the same
  // deadline. Because of exec, sleep keeps the process id that the script wrote down.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = place.settings_with_helper(place.script(c.name, c.body));
    settings.timings.deadline = 300ms;
    HelperKeychain keychain(settings);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of(keychain.get("a")), kNoResponse);
    // Half of the script's 60 seconds of sleep: a get that waited for the helper to end by itself
    // would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    // The script writes to its own path plus ".pid", so the file's name follows from the case
    // name.
    const pid_t pid = std::stoi(test_support::read_text(place.path() / (std::string(c.name) + ".pid")));
    // Checked without polling: the process must be gone by the time get returns.
    EXPECT_FALSE(base::process::is_running(pid));
  }
}

// Eight helpers that wait for a release file, each noting its start.
class HeldHelpers {
 public:
  // The script is built from both paths, so they are set first. It adds one line when it starts,
  // then looks for the release file every 10 ms and answers "held" once it exists.
  explicit HeldHelpers(const KeychainPlace& place)
      : started_(place.path() / "started"), release_(place.path() / "release") {
    auto settings = place.settings_with_helper(place.script(
        "held", "echo x >> '" + started_.string() + "'\nwhile [ ! -e '" + release_.string() +
                    "' ]; do sleep 0.01; done\nprintf '{\"Ok\":\"held\"}'\n"));
    // Short enough that a test failing before the release still ends well within its limit.
    settings.timings.deadline = 20s;
    keychain_ = std::make_unique<HelperKeychain>(settings);
  }
  // Lets the helpers finish when a test returns early. Writing the release file a second time does
  // no harm.
  ~HeldHelpers() { release(); }

  HelperKeychain& keychain() { return *keychain_; }
  std::size_t started() const { return lines_in(started_); }
  // Eight reads from threads of their own, one for each place, each held by its helper.
  std::vector<std::future<std::expected<std::optional<std::string>, store::StoreError>>> take_every_place() {
    std::vector<std::future<std::expected<std::optional<std::string>, store::StoreError>>> running;
    // Each get blocks for as long as its helper is held, so each needs a thread. A future from
    // std::async waits for its thread when destroyed, so a test that drops these futures before
    // the release waits until the helpers' deadline.
    for (int i = 0; i < 8; ++i) running.push_back(std::async(std::launch::async, [this] { return keychain_->get("a"); }));
    return running;
  }
  void release() const { test_support::write_text(release_, ""); }

 private:
  fs::path started_;
  fs::path release_;
  std::unique_ptr<HelperKeychain> keychain_;
};

TEST(HelperKeychain, ANinthExchangeFailsAtOnceWithoutAHelper) {
  KeychainPlace place;
  HeldHelpers held(place);
  auto running = held.take_every_place();
  // Each helper adds one line as it starts, so 8 lines mean that all the places are taken. Going
  // on earlier could let the next call find a free one.
  ASSERT_TRUE(eventually([&] { return held.started() == 8; }));

  HelperKeychain other(place.settings());
  // This is a different store object and still finds no place, so the limit is shared by the
  // stores of the process and not counted for each.
  EXPECT_EQ(error_of(other.get("a")), kBusy);
  EXPECT_EQ(error_of(held.keychain().set("a", "v")), kBusy);
  // Still 8 lines, so the refused set didn't start a helper.
  EXPECT_EQ(held.started(), 8u);

  held.release();
  // Waits for each read to end, so the places have been given back before the other store tries
  // again.
  for (auto& result : running) EXPECT_EQ(shown(result.get()), "held");
  // The places are free again.
  EXPECT_EQ(shown(other.get("a")), "<none>");
}

TEST(HelperKeychain, AsynchronousCallsLeaveTheCallersThreadFree) {
  KeychainPlace place;
  HeldHelpers held(place);
  boost::asio::io_context context;  // one thread: a blocked call would stop everything on it
  std::optional<std::expected<std::optional<std::string>, store::StoreError>> got;
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> {
        auto answer = co_await held.keychain().async_get("a");
        // The coroutine is detached and its result is dropped, so the answer is handed out through
        // a variable that outlives context.run().
        got = std::move(answer);
      },
      boost::asio::detached);
  // Another task of the same thread sees the helper start and lets it answer.
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> {
        // This can run only if async_get gave the thread back while its helper is held. If it
        // blocked instead, nobody would write the release file and the read would end at the
        // deadline.
        EXPECT_TRUE(co_await test_support::co_eventually([&] { return held.started() > 0; }));
        held.release();
      },
      boost::asio::detached);
  // Returns when both coroutines have ended, so got is set by then.
  context.run();
  ASSERT_TRUE(got);
  EXPECT_EQ(shown(*got), "held");

  HelperKeychain keychain(place.settings());
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> {
        // The calls are awaited one after another, so the get sees the item that was set and the
        // remove comes last.
        const auto set = co_await keychain.async_set("a", "async");
        const auto got_back = co_await keychain.async_get("a");
        const auto removed = co_await keychain.async_remove("a");
        EXPECT_TRUE(set);
        EXPECT_EQ(shown(got_back), "async");
        EXPECT_TRUE(removed);
      },
      boost::asio::detached);
  // A context that has run out of work is stopped, and run() would return at once without this.
  context.restart();
  context.run();
  // The blocking call goes through the same store and confirms that the asynchronous remove took
  // effect.
  EXPECT_EQ(shown(keychain.get("a")), "<none>");
}

TEST(HelperKeychain, AsynchronousCallsFindingEveryPlaceTakenFailAtOnce) {
  KeychainPlace place;
  HeldHelpers held(place);
  auto running = held.take_every_place();
  ASSERT_TRUE(eventually([&] { return held.started() == 8; }));

  boost::asio::io_context context;
  std::string error;
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> {
        const auto got = co_await held.keychain().async_get("a");
        error = error_of(got);
      },
      boost::asio::detached);
  // The release comes only after this returns, so the call can't be waiting for a place to become
  // free: it has to fail while all eight are still held.
  context.run();
  EXPECT_EQ(error, kBusy);
  held.release();
  for (auto& result : running) EXPECT_TRUE(result.get());
}

TEST(HelperKeychain, TheSpawnSecretSaverKeepsTheLatestSecret) {
  KeychainPlace place;
  auto keychain = std::make_shared<HelperKeychain>(place.settings());
  const auto save = mac::keychain::spawn_secret_saver(keychain);
  // The saver returns an error text or nothing, so nullopt means that the secret was stored.
  EXPECT_EQ(save("first"), std::nullopt);
  EXPECT_EQ(save("second"), std::nullopt);
  // Both secrets go to this one account, so the second replaces the first.
  EXPECT_EQ(shown(keychain->get("agentd-spawn-secret")), "second");

  const auto failing = mac::keychain::spawn_secret_saver(
      std::make_shared<HelperKeychain>(place.settings_with_helper(place.path() / "no-such-helper")));
  // A helper that can't be started comes back as the returned text, the same one that a direct set
  // gives.
  EXPECT_EQ(failing("third"), std::optional<std::string>("Keychain: Cannot start the Keychain connection. Try again."));
}

}  // namespace
}  // namespace test_mac
