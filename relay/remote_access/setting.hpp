#pragma once
// remote-access.json: whether the relay also admits devices at private LAN addresses; and the address
// classes that the setting and the relay's address list are judged by.
#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "core/read/input.hpp"

namespace store {
class GroupStore;
}  // namespace store

namespace relay::remote_access {

inline constexpr std::string_view kFileName = "remote-access.json";

struct Stored {
  bool allow_lan = false;
  // The paired Mac whose LAN address made the setting true when it was first derived from the group.
  std::optional<std::string> kept_for;
};

core::read::Result<Stored> read_stored(std::string_view bytes);
// Two-space indentation; "keptFor" only when set.
std::string file_text(const Stored& stored);

// 10/8, 172.16/12, 192.168/16, 169.254/16; fc00::/7 and fe80::/10 but not the Tailscale fd7a:115c:a1e0::/48;
// IPv4-mapped IPv6 addresses by their IPv4 address.
bool lan_address(const boost::asio::ip::address& address);
// 100.64/10, fd7a:115c:a1e0::/48, and IPv4-mapped 100.64/10.
bool tailscale_address(const boost::asio::ip::address& address);
// The host of an http:// or https:// URL, an IPv6 literal without its brackets.
std::optional<std::string> url_host(std::string_view url);
// A host ending in ".local", or an address literal of the LAN class.
bool url_depends_on_lan(std::string_view url);
// Loopback and Tailscale addresses always; LAN addresses only while LAN access is allowed.
bool accepted(const boost::asio::ip::address& address, bool allow_lan);
// allowLan of the folder's remote-access.json; false when it is missing or unparsable.
bool allow_lan_in(const std::filesystem::path& support);

}  // namespace relay::remote_access

namespace relay {

// The LAN-access setting as the relay holds it for the life of the process.
class RemoteAccess {
 public:
  // Never fails. Without a file, the first value is decided once: LAN access stays on when a paired Mac
  // of the group is reached over the LAN, and the file is written (a failed write is ignored). A file
  // that cannot be parsed counts as LAN access off and is left as it is.
  static RemoteAccess open(const std::filesystem::path& support, const std::shared_ptr<store::GroupStore>& group);

  RemoteAccess(RemoteAccess&&) noexcept;
  RemoteAccess& operator=(RemoteAccess&&) noexcept;
  ~RemoteAccess();

  // Writes the file, then the memory; a failed write changes nothing and answers its text. Either
  // value ends the keptFor of the first creation.
  std::expected<void, std::string> set(bool allow);

  // Read without the lock, on every request.
  bool allow_lan() const;
  std::optional<std::string> kept_for() const;

 private:
  struct State;
  explicit RemoteAccess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace relay
