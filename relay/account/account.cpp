/*
 * Keeps the account sign-in in memory and in the secret store, and turns the account's machine
 * records into local peers. A sync copies the stored sign-in, lets reconcile list, upload and
 * pair, and then writes the outcome to the notes, from which status answers. The key and note
 * mutexes cover short copies and updates and are not held across a co_await, whereas synced_status
 * holds the sync lock for its whole run. A sign-in refused for its credentials ends in
 * forget_local; other failures keep the sign-in and just record a text.
 */
#include "relay/account/account.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "base/async/blocking.hpp"
#include "base/log.hpp"
#include "core/group.hpp"
#include "core/meta.hpp"

namespace relay::account {
namespace {

constexpr std::string_view kUnreadableKeys = "Sign in again: the saved account keys cannot be read.";
constexpr std::string_view kNoAddress =
    "Connect this Mac to Tailscale or a private LAN so your other Macs can reach it.";
// Compared word for word with the service's message in list_machines, so a different wording there
// would make an expired session a plain failure without a renewed sign-in.
constexpr std::string_view kSignInRequired = "Sign in required";

std::shared_ptr<spdlog::logger> logger() { return base::log::get("account"); }

}  // namespace

std::unique_ptr<Account> Account::open(const std::filesystem::path& support, store::SharedSecretStore secrets,
                                       std::shared_ptr<store::GroupStore> group,
                                       std::shared_ptr<store::DeviceStore> devices,
                                       std::shared_ptr<AccountClient> client, Clock clock) {
  // An empty clock means the system clock; tests or callers may pass their own, and every later
  // time is read through clock_.
  if (!clock) clock = [] { return std::chrono::system_clock::now(); };
  auto account = std::make_unique<Account>(support / kNotesFile, std::move(secrets), std::move(group),
                                           std::move(devices), std::move(client), std::move(clock));
  account->notes_ = read_notes(account->notes_path_);
  const auto item = account->secrets_->get(kStoredItem);
  // A read error goes into the in-memory notes, where status shows it; an item that is simply
  // absent leaves no error.
  if (!item) {
    account->notes_.error = item.error().message();
  } else if (*item) {
    auto stored = account::read_stored(**item);
    // A stored sign-in is taken up only if its keys can be read from it. Otherwise the account
    // opens as signed out.
    if (stored && stored->keys()) account->stored_ = std::move(*stored);
  }
  return account;
}

Account::Account(std::filesystem::path notes_path, store::SharedSecretStore secrets,
                 std::shared_ptr<store::GroupStore> group, std::shared_ptr<store::DeviceStore> devices,
                 std::shared_ptr<AccountClient> client, Clock clock)
    : notes_path_(std::move(notes_path)),
      secrets_(std::move(secrets)),
      group_(std::move(group)),
      devices_(std::move(devices)),
      client_(std::move(client)),
      clock_(std::move(clock)) {}

void Account::set_address_source(AddressSource source) {
  std::lock_guard lock(address_mutex_);
  address_source_ = std::move(source);
}

std::optional<std::string> Account::reachable_address() const {
  AddressSource source;
  {
    // The source is copied under the lock and called after it is released, so a slow source blocks
    // nobody and one that calls set_address_source does not deadlock.
    std::lock_guard lock(address_mutex_);
    source = address_source_;
  }
  if (!source) return std::nullopt;
  return source();
}

std::optional<Stored> Account::read_stored() const {
  std::shared_lock lock(keys_mutex_);
  return stored_;
}

bool Account::signed_in() const { return read_stored().has_value(); }

std::expected<void, ApiError> Account::save_stored(const Stored& stored) {
  // The secret store is written first: if that fails, the copy in memory stays as it was and the
  // two still agree.
  if (auto saved = secrets_->set(kStoredItem, stored_json(stored)); !saved) {
    return std::unexpected(ApiError::from(saved.error()));
  }
  std::unique_lock lock(keys_mutex_);
  stored_ = stored;
  return {};
}

// The file is written while the lock is still held, so concurrent updates reach the disk in the
// order they reached memory. The change must not call notes() or update_notes, as the mutex is not
// recursive.
void Account::update_notes(const std::function<void(Notes&)>& change) {
  std::unique_lock lock(notes_mutex_);
  change(notes_);
  write_notes(notes_path_, notes_);
}

void Account::reset_notes(std::string_view email) {
  update_notes([&](Notes& notes) {
    notes = Notes{};
    notes.email = email;
  });
}

Notes Account::notes() const {
  std::shared_lock lock(notes_mutex_);
  return notes_;
}

// The sign-in, notes and group view are copied one after another, not as one snapshot. The error
// is set even when signed out, which is how the password-changed text reaches the user after
// forget_local; the other fields then keep their defaults.
AccountStatus Account::status() const {
  const auto stored = read_stored();
  const Notes notes = this->notes();
  const auto view = group_->account_view();
  AccountStatus status;
  status.signed_in = stored.has_value();
  status.error = notes.error;
  if (stored) {
    status.email = stored->email;
    status.last_sync = notes.last_sync;
    status.machines = notes.machines;
    status.removed = view.account_ignored.size();
  }
  return status;
}

void Account::drop_peer(const std::string& id) {
  const auto dropped = group_->drop_account_peer(id);
  // The device is revoked only if the group store really dropped an account peer, so an id that is
  // not one keeps its device.
  if (dropped && *dropped) (void)devices_->revoke(id);
}

void Account::forget_local() {
  for (const auto& [id, mark] : group_->account_view().account_peers) drop_peer(id);
  (void)group_->forget_account_ignored();
  // A failed removal is logged and the rest still goes ahead, so this process is signed out either
  // way.
  if (auto removed = secrets_->remove(kStoredItem); !removed) {
    logger()->warn("forget the account sign-in: {}", removed.error().message());
  }
  {
    std::unique_lock lock(keys_mutex_);
    stored_.reset();
  }
  // Done here and not through update_notes, which would write the file again right after the
  // reset. A file that is already gone is no error.
  std::unique_lock lock(notes_mutex_);
  notes_ = Notes{};
  std::error_code ignored;
  std::filesystem::remove(notes_path_, ignored);
}

bool Account::pair(const keys::AccountKeys& keys, const keys::MachineRecord& own, const keys::MachineRecord& peer,
                   std::string_view mark) {
  // The id names a device record and a secret-store item: a record whose id is not a machine id must
  // not revoke or replace anything.
  if (!core::group::valid_machine_id(peer.id)) return false;
  // The argument order gives the direction: first the Mac that issues the key, then the one that
  // uses it. On Mac A pairing with B, issued is the key for (A, B) and token the key for (B, A); B
  // computes the same two with the roles swapped, so each one's token matches what the other
  // issued.
  const std::string issued = keys::device_key(keys, own, peer);
  const std::string token = keys::device_key(keys, peer, own);
  (void)devices_->revoke(peer.id);
  if (!devices_->issue_peer(peer.id, peer.name, issued, clock_())) return false;
  // If the group store declines, the device just issued is revoked again below, so no key stays
  // valid without a peer entry.
  const auto stored = group_->set_account_peer({peer.id, peer.name, peer.url, token, false}, mark);
  if (stored && *stored) return true;
  (void)devices_->revoke(peer.id);
  return false;
}

// Tries the listing, renews the session at most once, and tries again. stored is changed in place,
// so the caller's later upload uses the renewed session.
boost::asio::awaitable<std::expected<std::vector<RemoteMachine>, Account::Reconciled>> Account::list_machines(
    Stored& stored) {
  auto listed = co_await client_->machines(stored.session);
  if (listed) co_return std::move(*listed);
  const auto* refused = std::get_if<Refused>(&listed.error());
  if (!refused) co_return std::unexpected(Failed{std::string(kUnreachableText)});
  // Only 401 or 403 with the exact sign-in text counts as an expired session. A 403 with another
  // message, or a 500, is reported as it stands without a new login.
  if ((refused->status != 401 && refused->status != 403) || refused->message != kSignInRequired) {
    co_return std::unexpected(Failed{refused->message});
  }
  auto login = co_await client_->login(stored.email, stored.auth, std::nullopt);
  if (!login) {
    const auto* again = std::get_if<Refused>(&login.error());
    if (!again) co_return std::unexpected(Failed{"Sign in again. " + std::string(kUnreachableText)});
    // Only this refusal makes sync forget the account. An unreachable service or another refusal
    // becomes Failed, which keeps the sign-in for a later try.
    if (again->status == 403 && (again->code == "invalid_credentials" || again->message == "Invalid email or password")) {
      co_return std::unexpected(CredentialsRefused{});
    }
    co_return std::unexpected(Failed{"Sign in again. " + again->message});
  }
  stored.session = login->session;
  // Saved before the second listing, so the new session is kept even if that listing fails.
  if (auto saved = save_stored(stored); !saved) co_return std::unexpected(Failed{saved.error().message});
  listed = co_await client_->machines(stored.session);
  if (listed) co_return std::move(*listed);
  if (const auto* second = std::get_if<Refused>(&listed.error())) co_return std::unexpected(Failed{second->message});
  co_return std::unexpected(Failed{std::string(kUnreachableText)});
}

// Runs in a fixed order: check the keys and own address, list, upload the own record if it
// changed, then adjust peers. A failure in the earlier steps returns before any peer is touched,
// so an unreachable service cannot empty the peer list.
boost::asio::awaitable<Account::Reconciled> Account::reconcile(Stored stored) {
  const auto keys = stored.keys();
  if (!keys) co_return Failed{std::string(kUnreadableKeys)};
  // Set before advertised() is read below, so that the identity carries the new address. Without a
  // reachable address the earlier one stays in use.
  if (auto address = reachable_address()) group_->set_public_url(*address);

  const auto identity = group_->advertised();
  if (!core::group::valid_machine_id(identity.id) || !core::group::normalize_machine_url(identity.url)) {
    co_return Failed{std::string(kNoAddress)};
  }

  auto listed = co_await list_machines(stored);
  if (!listed) co_return std::move(listed.error());

  std::map<std::string, keys::MachineRecord> records;
  for (const auto& machine : *listed) {
    // A record that does not open with the account keys is left out, and from here on is treated
    // as if the Mac were not listed.
    if (auto record = keys::open(*keys, machine.id, machine.record)) records[machine.id] = std::move(*record);
  }
  std::optional<keys::MachineRecord> previous;
  // The own record is taken out of the map so that this Mac does not pair with itself.
  if (auto found = records.find(identity.id); found != records.end()) {
    previous = std::move(found->second);
    records.erase(found);
  }

  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch()).count();
  keys::MachineRecord own{1, identity.id, identity.name, identity.url, stored.seed, now_ms};
  // Keeps the own time rising even if the clock was set back: with a previous time of 2000 and a
  // clock at 1500, the record gets 2001. Other Macs pass over a record older than the one they
  // last saw.
  if (previous) own.at = std::max(own.at, previous->at + 1);
  // The time is not compared, so an unchanged Mac uploads nothing on a routine sync.
  if (!previous || previous->name != own.name || previous->url != own.url || previous->seed != own.seed) {
    auto sealed = keys::seal(*keys, own);
    if (!sealed) co_return Failed{sealed.error()};
    auto uploaded = co_await client_->upload(own.id, *sealed, stored.session);
    if (!uploaded) {
      const auto* refused = std::get_if<Refused>(&uploaded.error());
      co_return Failed{refused ? refused->message : std::string(kUnreachableText)};
    }
  }

  const auto view = group_->account_view();
  auto seen = notes().seen;
  // Ids whose account peer may stay. A record that is skipped without being added here loses its
  // existing account peer in the loop after this one.
  std::set<std::string> present;
  for (const auto& [id, record] : records) {
    if (std::ranges::find(view.account_ignored, id) != view.account_ignored.end()) continue;
    if (group_->paired_by_code(id)) continue;
    // An older record than the last one used changes nothing: with 500 seen and 400 listed, the
    // peer stays as it is and 500 stays noted. An equal time is processed normally.
    if (auto last = seen.find(id); last != seen.end() && record.at < last->second) {
      present.insert(id);
      continue;
    }
    if (!core::group::normalize_machine_url(record.url)) continue;
    const std::string mark = keys::pairing_mark(own, record);
    // An equal mark means the pairing still holds, so only the name is refreshed and the key is
    // not reissued. A new or different mark pairs afresh; if that fails, the id stays out of
    // present.
    if (auto peer = view.account_peers.find(id); peer != view.account_peers.end() && peer->second == mark) {
      const auto found = group_->set_peer_name(id, record.name);
      if (found && *found) {
        if (auto shown = group_->shown_peer_name(id)) (void)devices_->rename(id, *shown);
      }
    } else if (!pair(*keys, own, record, mark)) {
      continue;
    }
    seen[id] = record.at;
    present.insert(id);
  }
  for (const auto& [id, mark] : view.account_peers) {
    if (!present.contains(id)) drop_peer(id);
  }
  // Times are forgotten for Macs no longer among the opened records, so one that comes back later
  // is accepted with any time.
  std::erase_if(seen, [&](const auto& entry) { return !records.contains(entry.first); });
  update_notes([&](Notes& notes) { notes.seen = std::move(seen); });
  // The own record was removed from the map or never in it, so 1 is added back: two other Macs
  // give 3. Ignored Macs count too.
  co_return Synced{records.size() + 1};
}

boost::asio::awaitable<void> Account::sync() {
  auto stored = read_stored();
  if (!stored) co_return;
  const Reconciled outcome = co_await reconcile(std::move(*stored));
  if (std::holds_alternative<CredentialsRefused>(outcome)) {
    // The order matters: forget_local resets the notes, so the error text has to be written
    // afterwards to survive.
    forget_local();
    update_notes([](Notes& notes) { notes.error = std::string(kPasswordChanged); });
  } else if (const auto* synced = std::get_if<Synced>(&outcome)) {
    const std::string now = core::meta::file::format_rfc3339_nano(clock_());
    update_notes([&](Notes& notes) {
      notes.machines = synced->machines;
      notes.error.clear();
      notes.last_sync = now;
    });
  } else {
    const std::string text = std::get<Failed>(outcome).text;
    // Only the error changes; the machine count and time of the last successful sync stay.
    update_notes([&](Notes& notes) { notes.error = text; });
  }
}

boost::asio::awaitable<AccountStatus> Account::synced_status() {
  // Held until the status has been taken, so the answer reflects this sync and not one that
  // started after it.
  auto held = co_await sync_lock_.lock();
  co_await sync();
  co_return status();
}

boost::asio::awaitable<void> Account::sign_out() {
  if (const auto stored = read_stored()) {
    const std::string id = group_->advertised().id;
    // The id goes into the service's path unescaped.
    if (core::group::valid_machine_id(id)) (void)co_await client_->remove(id, stored->session);
    // Comes after the removal, which still needs the session. Its outcome and that of the removal
    // do not stop the local sign-out.
    co_await client_->logout(stored->session);
  }
  forget_local();
}

boost::asio::awaitable<std::expected<keys::AccountKeys, ApiError>> derive_keys_blocking(std::string email,
                                                                                       std::string password) {
  // Named rather than a temporary inside co_await: g++ 12 frees such a lambda's captures twice.
  auto derive = [email = std::move(email), password = std::move(password)] { return keys::derive(email, password); };
  // Derivation runs off the coroutine's own executor, since it would otherwise hold up other work
  // there. The lambda owns its texts, so they outlive the caller's.
  auto keys = co_await base::async::run_blocking(std::move(derive));
  if (!keys) co_return std::unexpected(ApiError{500, keys.error().message});
  co_return std::move(*keys);
}

}  // namespace relay::account
