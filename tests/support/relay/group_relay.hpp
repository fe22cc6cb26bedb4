#pragma once
// One Mac's relay state with a machine group, its files in a temporary folder and its secrets in
// memory: what the group routes and the peer functions work on. group.json lies in a folder of its
// own, so that its writes can be broken apart from those of devices.json.
#include <boost/asio/any_io_executor.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/group.hpp"
#include "relay/state/relay_state.hpp"
#include "store/group.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/store/memory_secret_store.hpp"

namespace test_support {

inline constexpr const char* kMasterKey = "relay-master-key-0123456789abcdef";

class GroupRelay {
 public:
  // `group_file`, when given, is group.json's text before the group store opens it.
  explicit GroupRelay(boost::asio::any_io_executor executor, std::string machine_id = std::string(32, 'c'),
                      std::optional<std::string> group_file = std::nullopt);

  // Adds the peer to the group and saves it.
  void add_peer(const core::group::MachineConnection& peer);
  // The device record with the id, or nothing.
  std::optional<core::group::DeviceRecord> device(const std::string& id) const;
  // Every later write of group.json, or of devices.json, fails: its folder becomes a file.
  void break_group_folder() const { break_folder(group_folder()); }
  void break_support_folder() const { break_folder(support_folder()); }

  std::filesystem::path group_folder() const { return temp / "group"; }
  std::filesystem::path support_folder() const { return temp / "support"; }

  const std::string machine_id;
  TempDir temp;
  std::shared_ptr<MemorySecretStore> secrets;
  std::shared_ptr<store::GroupStore> group;
  std::shared_ptr<::relay::state::RelayState> state;

 private:
  static void break_folder(const std::filesystem::path& folder);
};

}  // namespace test_support
