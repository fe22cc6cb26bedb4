/*
 * Runs the two background tasks that deal with paired peers against a backend built from a group
 * file on disk and secrets in memory. One peer is a local fake relay that records its calls, one
 * has a URL where nothing listens, and one has no key, so a single pass meets success and both
 * kinds of failure. The name task is judged by what remains unsent and by the recorded calls, the
 * key task by whether it ends. The retry intervals are cut to 50 ms, and a task that would go on
 * retrying is aborted and joined before its test returns.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/service/background.hpp"
#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "base/http/listener.hpp"
#include "tests/support/base/eventually.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/http/fake_service.hpp"
#include "tests/support/base/scoped_variable.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/store/memory_secret_store.hpp"

namespace app::service {
namespace {

using namespace std::chrono_literals;

const std::string kOwnId(32, 'a');
const std::string kOnline(32, 'b');
const std::string kOffline(32, 'c');
const std::string kKeyless(32, 'd');

// A paired Mac's relay that records the name calls it gets.
struct PeerRelay {
  struct Call {
    std::string path, authorization, body;
  };
  // The lock and the list are shared pointers because the route handler keeps its own copies: it
  // moves with the router into the service and must not point back into this object.
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
  std::unique_ptr<test_support::http::FakeService> service;

  PeerRelay() {
    base::http::Router router;
    (void)router.add(base::http::Method::post, "/api/group/peers/{id}/name",
                     [lock = lock, calls = calls](base::http::Request& request) -> boost::asio::awaitable<base::http::Response> {
                       // The service handles requests while the test thread may be in seen(), so
                       // both sides take the lock.
                       std::lock_guard guard(*lock);
                       calls->push_back({std::string(request.path()),
                                         std::string(request.headers.get("authorization").value_or("")), request.body});
                       co_return base::http::text_response(200, "{}");
                     });
    service = std::make_unique<test_support::http::FakeService>(std::move(router));
  }
  // Returns a copy made under the lock, so the caller can go through it while further calls
  // arrive.
  std::vector<Call> seen() const {
    std::lock_guard guard(*lock);
    return *calls;
  }
};

std::shared_ptr<ServiceBackend> backend_with_group(base::async::Runtime& runtime, const test_support::TempDir& dir,
                                                   const nlohmann::json& group,
                                                   std::shared_ptr<test_support::MemorySecretStore> secrets) {
  // The group reaches the backend only through this file, so it has to be written before
  // assemble() runs.
  test_support::write_text(dir / "support" / "group.json", group.dump(), 0600);
  store::SupportPaths paths;
  paths.support = dir / "support";
  paths.legacy = dir / "legacy";
  paths.sessions = dir / "sessions";
  auto backend = ServiceBackend::assemble(runtime.executor(), paths, std::move(secrets), control_channel().first,
                                          {.account_url = "http://127.0.0.1:9", .pi_version_url = std::nullopt});
  // A gtest ASSERT needs a function that returns void; throwing fails the calling test instead.
  if (!backend) throw std::runtime_error(backend.error());
  return *backend;
}

std::string closed_port_url() {
  // Port 0 lets the system pick a free port. The listener goes out of scope on return, so a
  // connection to the returned URL finds nobody listening.
  const auto listener = base::http::Listener::bind_tcp("127.0.0.1", 0);
  return "http://127.0.0.1:" + std::to_string(listener->port());
}

TEST(PeerNameTask, ServesTheOnlinePeerAndKeepsRetryingTheOthers) {
  test_support::TempDir dir;
  test_support::ScopedVariable home("HOME", (dir / "home").string());
  PeerRelay online;
  // The online peer's URL ends in a slash and the keyless one's does not. The path check below
  // shows that the joined address gets no double slash.
  const nlohmann::json peer_list = nlohmann::json::array({
      {{"id", kOnline}, {"name", "Online"}, {"url", online.service->url() + "/"}, {"token", ""}},
      {{"id", kOffline}, {"name", "Offline"}, {"url", closed_port_url()}, {"token", ""}},
      {{"id", kKeyless}, {"name", "Keyless"}, {"url", online.service->url()}, {"token", ""}},
  });
  const nlohmann::json group = {{"machineId", kOwnId},       {"machineName", "Studio"},
                                {"groupId", std::string(32, 'g')}, {"peers", peer_list},
                                {"nameUnsent", {kOnline, kOffline, kKeyless}}};
  auto secrets = std::make_shared<test_support::MemorySecretStore>();
  ASSERT_TRUE(secrets->set("peer:" + kOnline, "online-key"));
  // No secret is set for kKeyless, although its URL leads to the same working relay: only the lack
  // of a key can hold it back.
  ASSERT_TRUE(secrets->set("peer:" + kOffline, "offline-key"));

  base::async::Runtime runtime(2);
  const auto backend = backend_with_group(runtime, dir, group, secrets);
  auto task = base::async::spawn(runtime.executor(), peer_name_task(backend, {.name_retry = 50ms}));

  // Three peers start as unsent and two must remain. The result of the wait is not looked at; the
  // size assertion below reports a time-out and guards the indexing after it.
  test_support::eventually([&] { return backend->group->name_unsent().peers.size() == 2; });
  const auto unsent = backend->group->name_unsent();
  ASSERT_EQ(unsent.peers.size(), 2u);
  EXPECT_EQ(unsent.peers[0].id, kOffline);
  EXPECT_EQ(unsent.peers[1].id, kKeyless);
  const auto calls = online.seen();
  // One call in all: the keyless peer shares this relay, so a request sent without a key would
  // show up here as a second one.
  ASSERT_EQ(calls.size(), 1u);
  // The path names the sender's own id, not the receiver's, since the relay has to know which of
  // its peers took a new name.
  EXPECT_EQ(calls[0].path, "/api/group/peers/" + kOwnId + "/name");
  EXPECT_EQ(calls[0].authorization, "Bearer online-key");
  EXPECT_EQ(nlohmann::json::parse(calls[0].body), (nlohmann::json{{"name", "Studio"}}));
  // Two peers can still not be served, so the task would go on retrying; the join waits for its
  // end while the backend and the relay still exist.
  task.abort();
  base::async::block_on(runtime.executor(), task.join());
}

TEST(PeerKeyTask, RetriesWhileAPeerLacksItsKeyAndEndsAfterACleanPass) {
  test_support::TempDir dir;
  test_support::ScopedVariable home("HOME", (dir / "home").string());
  base::async::Runtime runtime(2);
  const nlohmann::json lonely = {{"machineId", kOwnId}, {"machineName", "Studio"}};
  // This group has no peers and so no key to fetch: the first pass is clean and the task ends by
  // itself. If it did not, the join below would hang.
  auto clean = base::async::spawn(runtime.executor(),
                                  peer_key_task(backend_with_group(runtime, dir, lonely, std::make_shared<test_support::MemorySecretStore>()),
                                                {.key_retry = 50ms}));
  base::async::block_on(runtime.executor(), clean.join());

  test_support::TempDir other;
  const nlohmann::json offline = {
      {"machineId", kOwnId},
      {"machineName", "Studio"},
      {"groupId", std::string(32, 'g')},
      {"peers", nlohmann::json::array({{{"id", kOffline}, {"name", "Offline"}, {"url", closed_port_url()}, {"token", ""}}})}};
  auto secrets = std::make_shared<test_support::MemorySecretStore>();
  ASSERT_TRUE(secrets->set("peer:" + kOffline, "offline-key"));
  const BackgroundTimings retrying{.key_retry = 50ms};
  auto pending =
      base::async::spawn(runtime.executor(), peer_key_task(backend_with_group(runtime, other, offline, secrets), retrying));
  // A pass leaves no trace outside the log: in ten retry intervals the task must not end.
  std::this_thread::sleep_for(10 * retrying.key_retry);
  // The wait was 10 × 50 ms = 500 ms, room for several failed passes; a task that gave up after
  // one failure would have finished by now.
  EXPECT_FALSE(pending.finished());
  pending.abort();
  base::async::block_on(runtime.executor(), pending.join());
}

}  // namespace
}  // namespace app::service
