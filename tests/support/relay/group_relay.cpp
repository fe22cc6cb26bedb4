/*
 * Builds a relay state around a real group store and in-memory secrets, in the order the parts
 * need each other: folder, optional group.json, master key, group store, then the assembled state.
 * The secrets and the group are shared with that state, so what a test changes through them is
 * what the relay sees.
 */
#include "tests/support/relay/group_relay.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "relay/server/assemble.hpp"
#include "relay/state/access.hpp"
#include "store/devices.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/relay/relay_options.hpp"

namespace test_support {

// The one kMasterKey serves as stored secret, as the group's key and as the relay's token, so the
// three agree.
GroupRelay::GroupRelay(boost::asio::any_io_executor executor, std::string id, std::optional<std::string> group_file)
    : machine_id(std::move(id)), secrets(std::make_shared<MemorySecretStore>()) {
  std::filesystem::create_directories(group_folder());
  if (group_file) write_text(group_folder() / "group.json", *group_file);
  secrets->put("relay-master-key", kMasterKey);
  group = store::GroupStore::open_inner(group_folder() / "group.json",
                                        {machine_id, "Studio", "http://100.64.0.3:43121", kMasterKey, false},
                                        "http://127.0.0.1:43121", secrets);
  group->set_public_url("http://100.64.0.3:43121");
  auto options = relay::relay_options(temp.path());
  options.config.token = kMasterKey;
  options.secrets = secrets;
  options.group = group;
  state = ::relay::server::assemble(std::move(executor), std::move(options));
}

void GroupRelay::add_peer(const core::group::MachineConnection& peer) {
  auto held = group->lock();
  held.state().upsert_peer(peer);
  // In a void helper the assertion leaves only this function; the calling test runs on, marked as
  // failed.
  ASSERT_TRUE(held.save());
}

std::optional<core::group::DeviceRecord> GroupRelay::device(const std::string& id) const {
  auto locked = state->access->devices->lock();
  const auto& records = locked.records();
  const auto found = std::ranges::find_if(records, [&](const auto& record) { return record.id == id; });
  if (found == records.end()) return std::nullopt;
  // Returns a copy, since the lock on the records ends with this function.
  return *found;
}

// With a plain file in the folder's place, opening a path below it fails whatever the user's
// rights, even for root. It works once per folder: a second rename would meet the moved folder and
// throw.
void GroupRelay::break_folder(const std::filesystem::path& folder) {
  std::filesystem::rename(folder, folder.string() + ".moved");
  write_text(folder, "not a folder");
}

}  // namespace test_support
