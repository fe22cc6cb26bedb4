/*
 * Records which chats own which sandbox, in memory and in a JSON file. load reads the file into a
 * map for the constructor, and owns answers from memory under a shared lock. grant takes the lock
 * exclusively, writes the enlarged map to the file and only then replaces the one in memory.
 * owners_file_text produces the same shape that load accepts.
 */
#include "relay/boat/owners.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/fs/read_file.hpp"
#include "base/json/parse.hpp"
#include "base/json/write.hpp"
#include "base/sync/fatal_lock.hpp"
#include "store/atomic.hpp"

namespace relay::boat {

OwnerMap BoatOwners::load(const std::filesystem::path& path) {
  const auto bytes = base::fs::read_file(path);
  if (!bytes) return {};
  // Parsing keeps the last of two members of one name.
  const auto value = base::json::parse(*bytes).value_or(nullptr);
  // Bytes that do not parse have become null above and end here too.
  if (!value.is_object()) return {};
  OwnerMap owners;
  for (const auto& [sandbox, chats] : value.items()) {
    // One entry of the wrong type discards the whole file, including entries already read.
    if (!chats.is_array() || !std::ranges::all_of(chats, [](const nlohmann::json& chat) { return chat.is_string(); })) return {};
    auto& set = owners[sandbox];
    for (const auto& chat : chats) set.insert(chat.get<std::string>());
  }
  return owners;
}

BoatOwners::BoatOwners(std::filesystem::path path, OwnerMap owners) : path_(std::move(path)), owners_(std::move(owners)) {}

bool BoatOwners::owns(std::string_view sandbox_id, std::string_view chat_id) {
  const auto held = base::sync::read_or_abort(lock_);
  const auto found = owners_.find(sandbox_id);
  return found != owners_.end() && found->second.contains(std::string(chat_id));
}

std::expected<void, BoatError> BoatOwners::grant(std::string_view sandbox_id, std::string_view chat_id) {
  // Held through the write, so grants run one at a time and readers never see an owner the file lacks.
  const auto held = base::sync::write_or_abort(lock_);
  if (const auto found = owners_.find(sandbox_id); found != owners_.end() && found->second.contains(std::string(chat_id))) return {};
  // The change is made on a copy, so a failed write leaves owners_ as it was.
  OwnerMap changed = owners_;
  changed[std::string(sandbox_id)].insert(std::string(chat_id));
  auto written = store::atomic::write_atomic(path_, owners_file_text(changed), ".boat-owners-", ".json", "write Boat owners");
  if (!written) return std::unexpected(BoatError{BoatError::Kind::store, written.error().message()});
  owners_ = std::move(changed);
  return {};
}

std::string owners_file_text(const OwnerMap& owners) {
  // Starting from an object makes an empty map come out as {} and not as null.
  nlohmann::json value = nlohmann::json::object();
  for (const auto& [sandbox, chats] : owners) value[sandbox] = chats;
  return base::json::dump_indented(value);
}

}  // namespace relay::boat
