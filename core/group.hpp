#pragma once
// The machine group as one Mac sees it: its peers and their relay addresses and access keys, what a
// coordinator answers to a join, the access-key records of the device store, and the rules that
// decide which machine IDs, names, keys and relay addresses are acceptable.
//
// A peer's relay address is kept in one normalised form, "http://HOST[:PORT]" or "https://...",
// and only hosts on Tailscale, on a private IPv4 network, link-local or loopback are accepted.
//
// Reading these records: core/group/read.hpp. Writing them: core/group/write.hpp.
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace core::group {

enum class GroupError {
  InvalidAddress,
  AddressScheme,
  AddressPath,
  AddressNotPrivate,
  InvalidId,
  InvalidName,
  InvalidKey,
  GroupMismatch,
};

// The fixed English text of each failure, e.g. "machine ID is invalid".
std::string_view message(GroupError error);

// How to reach one Mac's relay.
struct MachineConnection {
  std::string id;
  std::string name;
  std::string url;
  std::string token;  // the access key: a secret
  bool local = false;  // true only for this Mac's own entry in a MachineGroup

  bool operator==(const MachineConnection&) const = default;
};

// The machine of a join request: every member may be missing, but no other member may be given.
struct StrictMachine {
  std::string id;
  std::string name;
  std::string url;
  std::string token;
  bool local = false;

  MachineConnection connection() const;
};

// The coordinator's answer to a join: the group's members, the coordinator itself included.
struct JoinResponse {
  std::string group_id;
  std::string coordinator_id;
  std::vector<MachineConnection> machines;
};

// The whole group as this Mac sees it: the content of group.json.
struct GroupState {
  std::string machine_id;
  std::string machine_name;
  std::string group_id;  // empty: in no group
  std::string coordinator_id;
  std::string pairing_secret;  // empty: no pairing code on offer
  std::string pairing_expires;  // RFC 3339
  std::vector<MachineConnection> peers;  // in insertion order
  std::map<std::string, std::string> titles;  // peer machine ID -> the name this Mac's user gave it
  std::vector<std::string> name_unsent;  // peers not yet told this Mac's current name
  std::map<std::string, std::string> account_peers;  // peers paired through the account
  std::vector<std::string> account_ignored;  // machine IDs that account pairing skips

  bool operator==(const GroupState&) const = default;

  // Replaces the peer with the connection's ID in place, or appends the connection.
  void upsert_peer(MachineConnection connection);
  // Drops titles, unsent names and account entries of machines that are no longer peers.
  void prune_names();
  // Takes the coordinator's answer to a join for `group_id` as the new peer list. Every machine is
  // validated before anything changes, so on failure the state is as it was.
  std::expected<void, GroupError> apply_join(std::string_view group_id, const JoinResponse& answer);
};

// The group as the service shows it to the desktop application.
struct MachineGroup {
  std::string group_id;
  std::string machine_id;
  std::string machine_name;
  std::vector<MachineConnection> machines;  // this Mac first, with local true, then the peers
  std::map<std::string, std::string> own_names;
  std::vector<std::string> account_ids;
};

// The answer to creating a group.
struct GroupCreation {
  std::string code;  // the pairing code for the other Mac
  std::string expires_at;  // RFC 3339
  MachineGroup group;
};

// One access key that may call this Mac's relay; only its SHA-256 digest is kept.
struct DeviceRecord {
  std::string id;
  std::string name;
  std::string created;  // RFC 3339
  std::string last_seen;  // RFC 3339
  std::string hash;  // 64 lowercase hex digits
  bool revoked = false;
  std::string kind;  // "local", "paired" or "browser"
  bool issued = false;  // issued by this Mac to a peer
};

// Exactly 32 characters, each 0-9 or a-f. Does not trim.
bool valid_machine_id(std::string_view text);

// The name a user gives a machine, with white space runs folded to one space; at most 64
// characters and no control characters. Empty when the text held only white space.
std::expected<std::string, GroupError> clean_machine_title(std::string_view title);

// Whether the group may use this host (IPv6 literals in brackets): a private, Tailscale, link-local
// or loopback IPv4 address, or the IPv6 loopback, Tailscale or link-local address. Never a name.
bool private_machine_host(std::string_view host);

// The relay address in its normalised form, or why it cannot be one.
std::expected<std::string, GroupError> normalize_machine_url(std::string_view text);

// A trimmed, checked copy of a connection that came from another Mac or from the account, with
// `local` false. Besides the length rules, a name may hold no control characters and a key nothing
// but visible ASCII: both end up in headers, logs and line-based output.
std::expected<MachineConnection, GroupError> validate_machine_connection(const MachineConnection& connection);

}  // namespace core::group
