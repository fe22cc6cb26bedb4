/*
 * Turns a typed address into a normalised base URL or a refusal text, and cuts the host out of a
 * URL for messages.
 */
#include "relay/voice/address.hpp"

#include "base/text/control.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"

namespace relay::voice {

namespace {

bool reachable_form(std::string_view address, std::string_view after_scheme) {
  // With no "/" the find gives npos and the whole rest is the authority. An "@" would put user
  // details in front of the host, so it is refused.
  const auto authority = after_scheme.substr(0, after_scheme.find('/'));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  if (after_scheme.find_first_of("?#") != std::string_view::npos) return false;
  bool plain = true;
  base::text::for_each_scalar(address, [&plain](char32_t scalar) {
    plain = plain && !base::text::is_white_space(scalar) && !base::text::is_control(scalar);
  });
  // The limit counts bytes, not characters.
  return plain && address.size() <= kAddressLimit;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> clean_base_url(std::string_view text) {
  auto address = base::text::trim_white_space(text);
  while (address.ends_with('/')) address.remove_suffix(1);
  if (address.empty()) return std::nullopt;
  std::string_view after_scheme;
  if (address.starts_with("https://")) {
    after_scheme = address.substr(8);
  } else if (address.starts_with("http://")) {
    after_scheme = address.substr(7);
  } else {
    return std::unexpected(std::string(kBadScheme));
  }
  if (!reachable_form(address, after_scheme)) return std::unexpected(std::string(kUnreachableAddress));
  return std::string(address);
}

std::string host_of(std::string_view base_url) {
  if (const auto scheme = base_url.find("://"); scheme != std::string_view::npos) base_url.remove_prefix(scheme + 3);
  return std::string(base_url.substr(0, base_url.find_first_of("/?#")));
}

}  // namespace relay::voice
