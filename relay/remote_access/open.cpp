/*
 * Holds the LAN-access setting in memory and keeps its file in step. Opening takes the value from
 * the file or, without one, derives it from the group's peers and writes it; later changes go to
 * the file first and then to memory. The flag is atomic so that readers need no lock, while the
 * lock on the peer name also puts writers in sequence.
 */
#include <utility>

#include "base/fs/read_file.hpp"
#include "base/sync/locked.hpp"
#include "relay/remote_access/setting.hpp"
#include "store/atomic.hpp"
#include "store/group.hpp"

namespace relay {

// Lives on the heap because an atomic cannot be moved, whereas RemoteAccess itself can.
struct RemoteAccess::State {
  std::filesystem::path path;
  base::sync::Locked<std::optional<std::string>> kept_for{"remote access"};
  std::atomic<bool> allow_lan{false};
};

namespace {

remote_access::Stored first_value(const std::shared_ptr<store::GroupStore>& group) {
  if (!group) return {};
  const auto shared = group->read();
  for (const auto& peer : shared.state().peers) {
    // The first peer that depends on the LAN decides; later ones are not looked at, and its name
    // is kept as the reason.
    if (remote_access::url_depends_on_lan(peer.url)) return {.allow_lan = true, .kept_for = peer.name};
  }
  return {};
}

}  // namespace

RemoteAccess::RemoteAccess(std::unique_ptr<State> state) : state_(std::move(state)) {}
// A moved-from object has a null state_, so its other methods must not be called. The moves and
// the destructor are defined here because destroying State needs its full definition.
RemoteAccess::RemoteAccess(RemoteAccess&&) noexcept = default;
RemoteAccess& RemoteAccess::operator=(RemoteAccess&&) noexcept = default;
RemoteAccess::~RemoteAccess() = default;

RemoteAccess RemoteAccess::open(const std::filesystem::path& support, const std::shared_ptr<store::GroupStore>& group) {
  auto state = std::make_unique<State>();
  state->path = support / remote_access::kFileName;
  remote_access::Stored value;
  if (const auto bytes = base::fs::read_file(state->path)) {
    // On a parse failure the value keeps its defaults, and this branch writes nothing.
    if (auto stored = remote_access::read_stored(*bytes)) value = std::move(*stored);
  } else {
    value = first_value(group);
    // A failed write leaves the value in memory for this run; the next start decides again.
    (void)store::atomic::write_atomic(state->path, remote_access::file_text(value), ".remote-access-", ".json",
                                      "write remote access");
  }
  state->allow_lan.store(value.allow_lan);
  *state->kept_for.lock() = std::move(value.kept_for);
  return RemoteAccess(std::move(state));
}

std::expected<void, std::string> RemoteAccess::set(bool allow) {
  // Held through the write, so that changes land in the file in the order they are made.
  const auto kept_for = state_->kept_for.lock();
  const remote_access::Stored value{.allow_lan = allow, .kept_for = std::nullopt};
  const auto written = store::atomic::write_atomic(state_->path, remote_access::file_text(value), ".remote-access-",
                                                   ".json", "write remote access");
  // Returning here, before either field is touched, keeps memory equal to the last value that was
  // stored.
  if (!written) return std::unexpected(written.error().message());
  kept_for->reset();
  state_->allow_lan.store(allow);
  return {};
}

bool RemoteAccess::allow_lan() const { return state_->allow_lan.load(); }

std::optional<std::string> RemoteAccess::kept_for() const {
  // The name is copied out while the temporary lock is still held, so the caller gets no reference
  // into guarded data.
  return *state_->kept_for.lock();
}

}  // namespace relay
