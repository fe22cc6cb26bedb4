/*
 * Reads and writes the setting's JSON and sorts addresses into loopback, Tailscale and LAN
 * classes. Admission by accepted and the URL test for paired machines share the same lan_address,
 * so both agree on what counts as LAN. Each class test unwraps IPv4-mapped IPv6 addresses first
 * and then compares prefixes bit by bit or by mask. The functions keep no state.
 */
#include "relay/remote_access/setting.hpp"

#include <array>
#include <cstdint>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/fs/read_file.hpp"
#include "base/json/write.hpp"
#include "base/text/lowercase.hpp"
#include "base/text/white_space.hpp"
#include "core/read.hpp"

template <>
struct core::read::RecordTraits<relay::remote_access::Stored> {
  using Stored = relay::remote_access::Stored;
  static constexpr std::string_view name = "Stored";
  static constexpr auto members =
      std::tuple{defaulted("allowLan", &Stored::allow_lan), optional("keptFor", &Stored::kept_for)};
};

namespace relay::remote_access {
namespace {

using boost::asio::ip::address;
using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;

bool in_v4(const address_v4& address, std::uint32_t network, int prefix) {
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (address.to_uint() & mask) == network;
}

// Within the first 48 bits or fewer; every prefix here ends on a whole byte or inside the first two.
bool in_v6(const address_v6& address, std::array<std::uint8_t, 6> network, int prefix) {
  const auto bytes = address.to_bytes();
  for (int bit = 0; bit < prefix; ++bit) {
    const int byte = bit / 8;
    // Walks from the highest bit of each byte. With prefix 7 the last mask is 0x02, so 0xfd
    // matches 0xfc: they differ only in the untested lowest bit.
    const std::uint8_t mask = 0x80 >> (bit % 8);
    if ((bytes[byte] & mask) != (network[byte] & mask)) return false;
  }
  return true;
}

constexpr std::array<std::uint8_t, 6> kTailscaleV6 = {0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0};

bool lan_v4(const address_v4& a) {
  return in_v4(a, 0x0A000000, 8) || in_v4(a, 0xAC100000, 12) || in_v4(a, 0xC0A80000, 16) ||
         in_v4(a, 0xA9FE0000, 16);
}

bool tailscale_v4(const address_v4& a) { return in_v4(a, 0x64400000, 10); }

std::optional<address> parse_address(std::string_view host) {
  boost::system::error_code error;
  const auto parsed = boost::asio::ip::make_address(std::string(host), error);
  if (error) return std::nullopt;
  return parsed;
}

}  // namespace

core::read::Result<Stored> read_stored(std::string_view bytes) { return core::read::from_text<Stored>(bytes); }

std::string file_text(const Stored& stored) {
  // The ordered type keeps insertion order, so "allowLan" comes before "keptFor" in the file.
  nlohmann::ordered_json value = {{"allowLan", stored.allow_lan}};
  if (stored.kept_for) value["keptFor"] = *stored.kept_for;
  return base::json::dump_indented(value);
}

bool lan_address(const address& a) {
  if (a.is_v4()) return lan_v4(a.to_v4());
  const auto v6 = a.to_v6();
  if (v6.is_v4_mapped()) return lan_v4(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
  // Must precede the next test, since fd7a:115c:a1e0::/48 lies inside fc00::/7 and would otherwise
  // count as LAN.
  if (in_v6(v6, kTailscaleV6, 48)) return false;
  return in_v6(v6, {0xfc}, 7) || in_v6(v6, {0xfe, 0x80}, 10);
}

bool tailscale_address(const address& a) {
  if (a.is_v4()) return tailscale_v4(a.to_v4());
  const auto v6 = a.to_v6();
  if (v6.is_v4_mapped()) return tailscale_v4(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
  return in_v6(v6, kTailscaleV6, 48);
}

std::optional<std::string> url_host(std::string_view url) {
  url = base::text::trim_white_space(url);
  std::string_view rest;
  if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else {
    return std::nullopt;
  }
  const auto authority = rest.substr(0, rest.find_first_of("/?#"));
  // A bracketed IPv6 literal contains colons of its own, so it ends at the bracket and not at the
  // last colon.
  if (authority.starts_with('[')) {
    const auto inner = authority.substr(1);
    return std::string(inner.substr(0, inner.find(']')));
  }
  return std::string(authority.substr(0, authority.rfind(':')));
}

bool accepted(const address& a, bool allow_lan) {
  const bool loopback = a.is_v4() ? a.to_v4().is_loopback()
                                  : a.to_v6().is_loopback() ||
                                        (a.to_v6().is_v4_mapped() &&
                                         boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6())
                                             .is_loopback());
  return loopback || tailscale_address(a) || (allow_lan && lan_address(a));
}

bool allow_lan_in(const std::filesystem::path& support) {
  const auto bytes = base::fs::read_file(support / kFileName);
  if (!bytes) return false;
  const auto stored = read_stored(*bytes);
  return stored && stored->allow_lan;
}

bool url_depends_on_lan(std::string_view url) {
  const auto host = url_host(url);
  if (!host) return false;
  // Lowercased first so that "Mac.LOCAL" matches too. Names are not resolved: any other host name
  // fails the parse below and counts as not depending on the LAN.
  if (base::text::lowercase(*host).ends_with(".local")) return true;
  const auto parsed = parse_address(*host);
  return parsed && lan_address(*parsed);
}

}  // namespace relay::remote_access
