/*
 * Runs the background account task against a fake account service and judges it by the requests
 * the fake records. The fixture assembles a backend in a temporary directory, and signing in
 * stores a session with the keys derived from the password. Each test then spawns the task with an
 * interval picked so that new requests, or their absence, can be put down to one cause, and
 * finishes by aborting and joining it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/service/background.hpp"
#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "base/text/hex.hpp"
#include "relay/account/keys.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/fake_account_service.hpp"
#include "tests/support/store/memory_secret_store.hpp"

namespace app::service {
namespace {

using namespace std::chrono_literals;

constexpr const char* kEmail = "me@example.org";

class AccountTask : public testing::Test {
 protected:
  void SetUp() override {
    store::SupportPaths paths;
    paths.support = dir / "support";
    paths.legacy = dir / "legacy";
    paths.sessions = dir / "sessions";
    auto assembled = ServiceBackend::assemble(runtime.executor(), paths, std::make_shared<test_support::MemorySecretStore>(),
                                              control_channel().first,
                                              {.account_url = service.url(), .pi_version_url = std::nullopt});
    ASSERT_TRUE(assembled) << assembled.error();
    backend = *assembled;
  }

  // The login itself goes to the fake, so the tests take their request count after this has
  // returned.
  void sign_in() {
    const auto keys = relay::account::keys::derive(kEmail, "pw");
    const auto login = base::async::block_on(runtime.executor(), backend->account->client().login(kEmail, keys.auth, std::nullopt));
    ASSERT_TRUE(login);
    ASSERT_TRUE(backend->account->save_stored({kEmail, login->session, keys.auth, base::hex::encode(keys.machines),
                                               base::hex::encode(keys.pairing), relay::account::keys::new_seed().value()}));
    backend->account->reset_notes(kEmail);
  }

  // Until the fake has seen more than `seen` requests; `poke` runs between looks.
  bool more_requests_than(std::size_t seen, const std::function<void()>& poke = [] {}) {
    // The count is looked at before the poke, so a poke goes out only while the awaited request is
    // still missing.
    return test_support::eventually([&] {
      if (service.requests().size() > seen) return true;
      poke();
      return false;
    });
  }

  // The order matters: later members use the directory, and destruction in reverse drops the
  // fixture's backend before the runtime and removes the directory last.
  test_support::TempDir dir;
  test_support::ScopedVariable home{"HOME", (dir / "home").string()};
  test_support::FakeAccountService service;
  base::async::Runtime runtime{2};
  std::shared_ptr<ServiceBackend> backend;
};

TEST_F(AccountTask, SyncsWhileSignedInAtEveryInterval) {
  sign_in();
  const auto before = service.requests().size();
  auto task = base::async::spawn(runtime.executor(), account_task(backend, {.account_interval = 100ms}));
  ASSERT_TRUE(more_requests_than(before));
  const auto first_pass = service.requests().size();
  EXPECT_TRUE(more_requests_than(first_pass));
  task.abort();
  base::async::block_on(runtime.executor(), task.join());
}

TEST_F(AccountTask, AWakeSyncsAtOnceInsteadOfAtTheIntervalsEnd) {
  sign_in();
  const auto before = service.requests().size();
  // An hour is far longer than the test waits, so growth after the first pass cannot come from the
  // interval.
  auto task = base::async::spawn(runtime.executor(), account_task(backend, {.account_interval = 1h}));
  ASSERT_TRUE(more_requests_than(before));
  // A pass of our own waits for the task's first pass to end; after it no pass runs until a wake.
  (void)base::async::block_on(runtime.executor(), backend->account->synced_status());
  const auto first_pass = service.requests().size();
  EXPECT_TRUE(more_requests_than(first_pass, [&] { backend->account_changed.wake(); }));
  task.abort();
  base::async::block_on(runtime.executor(), task.join());
}

TEST_F(AccountTask, NeverCallsTheAccountServiceWhileSignedOut) {
  auto task = base::async::spawn(runtime.executor(), account_task(backend, {.account_interval = 20ms}));
  // Ten wakes 20 ms apart take about 200 ms, which also leaves room for several 20 ms intervals,
  // so both triggers get their chance.
  for (int wake = 0; wake < 10; ++wake) {
    backend->account_changed.wake();
    std::this_thread::sleep_for(20ms);
  }
  task.abort();
  base::async::block_on(runtime.executor(), task.join());
  // The comparison is with an empty list, not an earlier count, so assembling the backend must not
  // call the service either.
  EXPECT_EQ(service.requests(), std::vector<std::string>{});
}

}  // namespace
}  // namespace app::service
