#pragma once
// Which chat runs in which cloud sandbox VM, and in which remote folder: boat.json in the support
// folder, held in memory and written whole after each change.
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.hpp"

namespace store {

struct BoatBinding {
  std::string sandbox_id;  // "sandboxId": the sandbox's id at the sandbox service
  std::string remote_cwd;  // "remoteCwd": the working folder inside the sandbox
  bool operator==(const BoatBinding&) const = default;
};

class BoatStore {
 public:
  // Never fails and never writes. A file that cannot be read whole gives the bindings that could be
  // read; it is kept aside, not overwritten, when the first change is written.
  static std::shared_ptr<BoatStore> open(const std::filesystem::path& path);

  // Both write the file, also when nothing changed; a failed write changes nothing.
  std::expected<void, StoreError> bind(std::string_view chat_id, BoatBinding binding);
  std::expected<void, StoreError> unbind(std::string_view chat_id);

  std::optional<BoatBinding> binding(std::string_view chat_id) const;
  // The chats bound to the sandbox (compared byte for byte), in ascending order.
  std::vector<std::string> chats_for(std::string_view sandbox_id) const;

  // What `open` builds; `damaged` says the file held something that could not be read.
  BoatStore(std::filesystem::path path, std::map<std::string, BoatBinding> bindings, bool damaged);

 private:
  std::expected<void, StoreError> write_locked(const std::map<std::string, BoatBinding>& bindings);

  const std::filesystem::path path_;
  mutable std::shared_mutex mutex_;
  std::map<std::string, BoatBinding> bindings_;
  bool damaged_;
};

namespace boat {

// What could be read of boat.json.
struct BindingsReading {
  std::map<std::string, BoatBinding> bindings;  // by chat, in byte order of the chat ID
  std::vector<std::string> problems;            // empty when the file was read whole

  bool intact() const { return problems.empty(); }
};

// Reads the "bindings" member of boat.json. A file that is not JSON of the right shape gives no
// bindings; a file with damaged bindings gives the readable ones. Either way `problems` says what was
// lost.
BindingsReading read_bindings(std::string_view bytes);

// boat.json: {"bindings": {...}}, indented by two spaces.
std::string file_text(const std::map<std::string, BoatBinding>& bindings);

}  // namespace boat
}  // namespace store
