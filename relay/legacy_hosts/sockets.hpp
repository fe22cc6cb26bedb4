#pragma once
// The sockets of previous-version hosts in their folder: every entry whose name has the extension
// "sock" exactly, whatever kind of entry it is.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace relay::legacy_hosts {

// The extension is what follows the last dot of a name that has something before that dot: a.sock
// and a.b.sock qualify; .sock, a.SOCK and a.sock.old do not.
bool is_socket_name(std::string_view name);
// The per-entry step of `sockets`: the entry's path when its name qualifies.
std::optional<std::filesystem::path> scan_sockets(const std::filesystem::directory_entry& entry);
// Sorted by path; empty when the folder cannot be read; entries that cannot be read are skipped.
std::vector<std::filesystem::path> sockets(const std::filesystem::path& folder);

}  // namespace relay::legacy_hosts
