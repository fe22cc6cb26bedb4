// Two Macs of one account, each with its own stores, syncing over one fake account service.
#include "relay/account/account.hpp"

#include <gtest/gtest.h>

#include "base/async/block_on.hpp"
#include "base/async/runtime.hpp"
#include "base/text/hex.hpp"
#include "store/devices.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/relay/fake_account_service.hpp"
#include "tests/support/store/memory_secret_store.hpp"

namespace relay::account {
namespace {

constexpr const char* kEmail = "me@example.org";

// Both Macs share one account, so one slow derivation serves every test in this process.
const keys::AccountKeys& account_keys() {
  static const keys::AccountKeys keys = keys::derive(kEmail, "pw");
  return keys;
}

// One machine's complete state. Members are initialised in the order they are declared, not the
// order of the initialiser list: the folder must exist before the stores open files in it, and the
// account needs the stores. Destruction runs the other way, so the folder goes last.
struct Mac {
  Mac(const std::string& id, const std::string& name, const std::string& url, const std::string& service_url)
      : secrets(std::make_shared<test_support::MemorySecretStore>()),
        group(store::GroupStore::open_inner(dir / "group.json", {id, name, url, "master-key-" + id, false},
                                            "http://127.0.0.1:7890", secrets)),
        devices(store::DeviceStore::open(dir / "devices.json", "master-key-" + id, std::chrono::system_clock::now())
                    .value()),
        account(Account::open(dir.path(), secrets, group, devices, AccountClient::create(service_url).value())) {}

  test_support::TempDir dir;
  std::shared_ptr<test_support::MemorySecretStore> secrets;
  std::shared_ptr<store::GroupStore> group;
  std::shared_ptr<store::DeviceStore> devices;
  std::unique_ptr<Account> account;
};

// The ids and the service come before the two Macs because their constructors use them.
class AccountSync : public testing::Test {
 protected:
  base::async::Runtime runtime{2};
  test_support::FakeAccountService service;
  const std::string id_a = std::string(32, 'a');
  const std::string id_b = std::string(32, 'b');
  Mac a{id_a, "Studio", "http://100.64.0.1:7890", service.url()};
  Mac b{id_b, "Laptop", "http://100.64.0.2:7890", service.url()};

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return base::async::block_on(runtime.executor(), std::move(task));
  }
  // Does by hand what a sign-in does: log in with the derived auth key, save the session and keys
  // as hex, then start fresh notes. Each call makes a new seed, so the two Macs differ in their
  // seeds though they share the account's keys.
  void sign_in(Mac& mac) {
    const auto& keys = account_keys();
    const auto login = run(mac.account->client().login(kEmail, keys.auth, std::nullopt)).value();
    Stored stored{kEmail, login.session, keys.auth, base::hex::encode(keys.machines), base::hex::encode(keys.pairing),
                  keys::new_seed().value()};
    ASSERT_TRUE(mac.account->save_stored(stored));
    mac.account->reset_notes(kEmail);
  }
  AccountStatus sync(Mac& mac) { return run(mac.account->synced_status()); }

  // The token `holder` uses to call `peer`, and whether `peer` holds the digest of that same key.
  void expect_paired(Mac& holder, Mac& peer, const std::string& peer_id, const std::string& holder_id) {
    // The token is read from the caller's side and its digest looked up on the called side, so
    // this proves one direction only. Tests call it a second time with the roles swapped.
    const auto connection = holder.group->peer(peer_id);
    ASSERT_TRUE(connection);
    // Holds the store's lock while the records are read, and the iterator below stays within that
    // time.
    auto devices = peer.devices->lock();
    const auto record = std::ranges::find_if(devices.records(), [&](const auto& r) { return r.id == holder_id; });
    ASSERT_NE(record, devices.records().end());
    EXPECT_EQ(record->kind, "paired");
    EXPECT_FALSE(record->revoked);
    EXPECT_EQ(record->hash, store::devices::hash_key(connection->token));
  }
};

TEST_F(AccountSync, TwoMacsPairWithoutACode) {
  sign_in(a);
  sign_in(b);
  // Each Mac learns of the other only through the service, so the order of syncs matters. A goes
  // first and finds just itself, B then finds both, and A needs a second sync to see B.
  EXPECT_EQ(sync(a).machines, 1u);
  const AccountStatus status_b = sync(b);
  EXPECT_TRUE(status_b.signed_in);
  EXPECT_EQ(status_b.machines, 2u);
  EXPECT_TRUE(status_b.error.empty()) << status_b.error;
  EXPECT_EQ(sync(a).machines, 2u);

  expect_paired(a, b, id_b, id_a);
  expect_paired(b, a, id_a, id_b);
  EXPECT_EQ(a.group->account_view().account_peers.size(), 1u);

  const std::string notes = test_support::read_text(a.dir / "account.json");
  EXPECT_NE(notes.find("\"email\": \"me@example.org\""), std::string::npos);
  EXPECT_NE(notes.find("\"machines\": 2"), std::string::npos);
  EXPECT_NE(notes.find("\"" + id_b + "\": "), std::string::npos);
  EXPECT_EQ(notes.find("session"), std::string::npos) << "no secret in the notes";

  // Nothing changed: nothing is uploaded again.
  const auto before = service.requests().size();
  // A third sync of A with nothing new makes a single request, the reading of the list. An upload
  // here would mean a change was seen where there was none.
  sync(a);
  const auto after = service.requests();
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.back(), "GET /v1/account/machines");
}

TEST_F(AccountSync, NameChangesRenameAndAddressChangesPairAgain) {
  sign_in(a);
  sign_in(b);
  sync(a);
  sync(b);
  sync(a);
  // A copy of the token, so that later checks compare against the value from before the rename.
  const std::string token = a.group->peer(id_b)->token;

  ASSERT_TRUE(b.group->rename(id_b, "Road laptop"));
  // B has to publish its new name before A can read it, so B syncs first here and after the change
  // of address.
  sync(b);
  sync(a);
  EXPECT_EQ(a.group->peer(id_b)->name, b.group->advertised().name);
  EXPECT_EQ(a.group->peer(id_b)->token, token) << "a rename keeps the keys";

  // The keys follow the seeds and ids, so pairing again at a new address keeps them; the mark moves.
  const std::string mark = a.group->account_view().account_peers.at(id_b);
  b.group->set_public_url("http://100.64.0.9:7890");
  sync(b);
  sync(a);
  EXPECT_EQ(a.group->peer(id_b)->url, "http://100.64.0.9:7890");
  EXPECT_NE(a.group->account_view().account_peers.at(id_b), mark);
  // B syncs again so that both sides have run since the move before both directions are checked.
  sync(b);
  expect_paired(a, b, id_b, id_a);
  expect_paired(b, a, id_a, id_b);
}

TEST_F(AccountSync, AnIgnoredMacIsDroppedUntilRestored) {
  sign_in(a);
  sign_in(b);
  sync(a);
  sync(b);
  sync(a);
  // B's record is still on the service, so without a memory of the removal the next sync would
  // simply pair it again. The sync leaves it out and reports it as one removed machine.
  ASSERT_TRUE(a.group->remove_peer(id_b));
  const AccountStatus status = sync(a);
  EXPECT_EQ(status.removed, 1u);
  EXPECT_FALSE(a.group->peer(id_b));
  EXPECT_TRUE(a.group->account_view().account_peers.empty());

  // Clearing that memory is enough: B does nothing, and A's next sync pairs from the record that
  // was there all along.
  ASSERT_TRUE(a.group->forget_account_ignored());
  sync(a);
  expect_paired(a, b, id_b, id_a);
}

TEST_F(AccountSync, ExpiredSessionSignsInOnceAndRefusedCredentialsSignOut) {
  sign_in(a);
  sync(a);
  service.expire_sessions();
  const auto before = service.requests().size();
  EXPECT_TRUE(sync(a).error.empty());
  auto requests = service.requests();
  // Drops the requests made before the sessions expired. What remains is the refused list, one
  // login with the stored auth key and the list again, which shows that the renewal is tried once
  // and the failed step repeated.
  requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(requests, (std::vector<std::string>{"GET /v1/account/machines", "POST /v1/auth/login",
                                                "GET /v1/account/machines"}));
  // The session must be in the secret store and not just in memory, or the next start would use
  // the expired one.
  EXPECT_NE(a.secrets->item("pelorin-account")->find(a.account->read_stored()->session), std::string::npos)
      << "the renewed session is saved";

  // B joins only now, so that A has an account peer to lose when its sign-in ends.
  sign_in(b);
  sync(b);
  sync(a);
  ASSERT_TRUE(a.group->peer(id_b));

  // Both are needed: the expired session makes A log in again, and the refusal of that login is
  // what ends the sign-in.
  service.expire_sessions();
  service.refuse_logins(true);
  const AccountStatus status = sync(a);
  EXPECT_FALSE(status.signed_in);
  EXPECT_EQ(status.error, kPasswordChanged);
  // The sign-out clears the email, so the answer holds only the error and zero counts.
  EXPECT_EQ(status_json(status), R"({"signedIn":false,"error":")" + std::string(kPasswordChanged) +
                                     R"(","machines":0,"removed":0})");
  EXPECT_FALSE(a.secrets->item("pelorin-account"));
  EXPECT_FALSE(a.group->peer(id_b)) << "account peers go with the sign-in";
  EXPECT_FALSE(a.devices->is_active(id_b));
}

TEST_F(AccountSync, SignOutRemovesThisMacsRecord) {
  sign_in(a);
  sync(a);
  ASSERT_EQ(service.records(kEmail).size(), 1u);
  // Signing out works on both ends: this Mac's record leaves the service, and the local sign-in
  // and notes file are gone.
  run(a.account->sign_out());
  EXPECT_TRUE(service.records(kEmail).empty());
  EXPECT_FALSE(a.account->signed_in());
  EXPECT_FALSE(std::filesystem::exists(a.dir / "account.json"));
}

TEST_F(AccountSync, PairRefusesAnIdThatIsNotAMachineId) {
  const keys::MachineRecord own{1, id_a, "Studio", "http://100.64.0.1:7890", std::string(64, '1'), 1};
  // Everything but the id is well formed, so the id must be the cause. In a path or address,
  // "../x?y" would step out of its folder or start a query.
  const keys::MachineRecord odd{1, "../x?y", "Odd", "http://100.64.0.3:7890", std::string(64, '2'), 1};
  EXPECT_FALSE(a.account->pair(account_keys(), own, odd, "mark"));
  // A new device store already lists one entry, so a count of 1 means pairing stopped before it
  // touched the devices.
  EXPECT_EQ(a.devices->list().size(), 1u) << "nothing issued or revoked";
}

TEST(AccountOpen, UnreadableSecretStoreCountsAsSignedOut) {
  test_support::TempDir dir;
  auto secrets = std::make_shared<test_support::MemorySecretStore>();
  secrets->put("pelorin-account", "not json");
  auto group = store::GroupStore::open_inner(dir / "group.json", {std::string(32, 'c'), "C", "http://100.64.0.1:1", "k", false},
                                             "http://127.0.0.1:1", secrets);
  auto devices = store::DeviceStore::open(dir / "devices.json", "k", std::chrono::system_clock::now()).value();
  auto client = AccountClient::create("https://accounts.example.org").value();
  // A stored text that can't be parsed doesn't stop the account from opening; it counts as no
  // sign-in.
  EXPECT_FALSE(Account::open(dir.path(), secrets, group, devices, client)->signed_in());

  // Now the store itself fails. The account still opens signed out, but the status carries the
  // store's message, so a locked store can be told from a plain sign-out.
  secrets->fail(test_support::MemorySecretStore::Operation::get, "locked");
  const auto account = Account::open(dir.path(), secrets, group, devices, client);
  EXPECT_FALSE(account->signed_in());
  EXPECT_EQ(account->status(), (AccountStatus{false, "", "", "Keychain: locked", 0, 0}));
}

}  // namespace
}  // namespace relay::account
