// Outbound calls that hang hold no thread: while eight of them wait on a service that never answers,
// a call to another service, a SQLite read and a file read on the blocking pool all complete, and the
// eight then end at their own time limit.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "base/async/block_on.hpp"
#include "base/async/blocking.hpp"
#include "base/async/deadline.hpp"
#include "base/async/runtime.hpp"
#include "base/async/task.hpp"
#include "base/fs/read_file.hpp"
#include "base/http/client.hpp"
#include "store/code/store.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/http/scripted_service.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// What ended, in the order it ended.
class Endings {
 public:
  void add(std::string what) {
    const std::lock_guard held(lock_);
    order_.push_back(std::move(what));
  }
  std::vector<std::string> order() const {
    const std::lock_guard held(lock_);
    return order_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> order_;
};

asio::awaitable<void> call(const base::http::Client& client, std::string url, Endings& endings) {
  // Named rather than a temporary inside co_await: g++ 12 destroys such temporaries twice.
  base::http::ClientRequest request{.url = std::move(url), .headers = {}};
  const auto answer = co_await client.get(std::move(request));
  endings.add(answer ? "answered" : answer.error().timed_out() ? "timed out" : "failed: " + answer.error().message);
}

asio::awaitable<void> mark_after(std::chrono::milliseconds pause, Endings& endings) {
  co_await base::async::sleep_for(pause);
  endings.add("late");
}

asio::awaitable<void> short_work(const base::http::Client& client, std::string url, const store::code::CodeStore& store,
                                 std::filesystem::path file, Endings& endings) {
  co_await call(client, std::move(url), endings);
  auto read_row = [&store] { return store.principal("nobody"); };
  const auto row = co_await base::async::run_blocking(std::move(read_row));
  endings.add(row && row->has_value() ? "sqlite read" : "sqlite failed");
  auto read_text = [&file] { return base::fs::read_file(file); };
  const auto text = co_await base::async::run_blocking(std::move(read_text));
  endings.add(text && *text ? "file read: " + **text : "file failed");
}

asio::awaitable<void> join_all(std::vector<base::async::TaskHandle>& tasks) {
  for (auto& task : tasks) co_await task.join();
}

TEST(OutboundHttp, CallsThatHangHoldUpNoOtherCallAndNoBlockingWork) {
  test_support::http::ScriptedService silent;
  silent.answer("GET", "/hang", {.status = 200, .headers = {}, .body = "late", .delay = 120s});
  test_support::http::ScriptedService other;
  other.answer("GET", "/now", {.status = 200, .headers = {}, .body = "now", .delay = 0ms});
  test_support::TempDir folder;
  const auto store = store::code::CodeStore::open(folder / "support" / "code.sqlite");
  test_support::write_text(folder / "note.txt", "kept");

  base::async::Runtime runtime{4};
  constexpr auto kLimit = 2s;
  const base::http::Client hanging_client({.timeout = kLimit, .redirects = {}});
  const base::http::Client client({.timeout = 60s, .redirects = {}});
  Endings endings;
  std::vector<base::async::TaskHandle> tasks;
  for (int i = 0; i < 8; ++i) tasks.push_back(base::async::spawn(runtime.executor(), call(hanging_client, silent.url() + "/hang", endings)));
  // Well past the eight's limit, and well before twice it, which is when they would end if half of
  // them had waited for the others.
  tasks.push_back(base::async::spawn(runtime.executor(), mark_after(kLimit + 1500ms, endings)));
  ASSERT_TRUE(test_support::eventually([&] { return silent.requests().size() == 8; }));

  base::async::block_on(runtime.executor(), short_work(client, other.url() + "/now", store, folder / "note.txt", endings));
  base::async::block_on(runtime.executor(), join_all(tasks));

  const std::vector<std::string> expected = {"answered",  "sqlite read", "file read: kept", "timed out", "timed out",
                                             "timed out", "timed out",   "timed out",       "timed out", "timed out",
                                             "timed out", "late"};
  EXPECT_EQ(endings.order(), expected);
}

}  // namespace
