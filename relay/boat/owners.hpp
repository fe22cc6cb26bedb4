#pragma once
// Which chats own each sandbox VM: those that created or attached it. boat-owners.json in the support
// folder holds it; a chat never loses a VM it owns. The file and memory always agree: a grant whose
// write fails changes neither.
#include <expected>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/sync/poisonable_shared_mutex.hpp"
#include "relay/boat/error.hpp"

namespace relay::boat {

using OwnerMap = std::map<std::string, std::set<std::string>, std::less<>>;

class BoatOwners {
 public:
  // A file that is missing, unreadable or not an object of string arrays gives no owners.
  static OwnerMap load(const std::filesystem::path& path);

  BoatOwners(std::filesystem::path path, OwnerMap owners);

  bool owns(std::string_view sandbox_id, std::string_view chat_id);
  // Writes the file unless the chat already owns the sandbox; a failed write is a `store` error with
  // the write's text. Blocks on the file.
  std::expected<void, BoatError> grant(std::string_view sandbox_id, std::string_view chat_id);

 private:
  const std::filesystem::path path_;
  base::sync::PoisonableSharedMutex lock_{"boat owners"};
  OwnerMap owners_;  // under lock_
};

// boat-owners.json: indented by two spaces, sets as sorted arrays, no line feed at the end.
std::string owners_file_text(const OwnerMap& owners);

}  // namespace relay::boat
