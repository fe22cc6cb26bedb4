/*
 * Checks by table how a machine's address is accepted. private_machine_host takes a bare host and
 * answers whether it lies in a permitted local range; normalize_machine_url takes a whole URL and
 * yields one canonical origin or a GroupError. The second refuses the same kinds of host as the
 * first, but only after URL parsing has rewritten them, so some spellings fail in one table and
 * pass in the other.
 */
#include <gtest/gtest.h>

#include "core/group.hpp"

namespace {

using core::group::GroupError;

TEST(GroupAddress, PrivateMachineHosts) {
  struct Case {
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"100.64.0.1", true},
      {"100.127.255.255", true},
      {"100.128.0.1", false},
      {"100.63.255.255", false},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.32.0.1", false},
      {"172.15.255.255", false},
      {"169.254.1.1", true},
      {"169.253.1.1", false},
      {"10.0.0.1", true},
      {"127.0.0.1", true},
      {"192.168.1.5", true},
      {"192.169.1.5", false},
      {"8.8.8.8", false},
      {"0.0.0.0", false},
      {" 10.0.0.1 ", true},
      {"\u00a010.0.0.1\u3000", true},
      {"010.0.0.1", false},
      {"10.0.0.1.", false},
      {"10.1", false},
      {"[fd7a:115c:a1e0::1]", true},
      {"[FD7A:115C:A1E0:AB12::1]", true},
      {"[fd7a:115c:a1e1::1]", false},
      {"[fe80::1]", true},
      {"[febf::1]", true},
      {"[fec0::1]", false},
      {"[::1]", true},
      {"::1", true},
      {"[fd00::1]", false},
      {"[::ffff:10.0.0.1]", false},
      {"[::]", false},
      {"[]", false},
      {"[", false},
      {"[::1", false},
      {"", false},
      {"   ", false},
      {"localhost", false},
      {"my-mac.local", false},
      {"example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(core::group::private_machine_host(c.host), c.allowed);
  }
}

TEST(GroupAddress, NormalisesRelayAddresses) {
  struct Case {
    const char* text;
    std::expected<std::string, GroupError> result;
  };
  const Case cases[] = {
      {" HTTP://192.168.1.5:43121/ ", "http://192.168.1.5:43121"},
      {"http://10.0.0.5:80", "http://10.0.0.5"},
      {"https://10.0.0.5:443/", "https://10.0.0.5"},
      {"https://10.0.0.5:80/", "https://10.0.0.5:80"},
      {"http://0x7f.1:43121", "http://127.0.0.1:43121"},
      {"http://3232235777/", "http://192.168.1.1"},
      {"http://[FE80::1]:43121/", "http://[fe80::1]:43121"},
      {"http://[fd7a:115c:a1e0:0:0:0:0:7]", "http://[fd7a:115c:a1e0::7]"},
      {"http:\\\\100.100.1.2\\", "http://100.100.1.2"},
      {"http://10.0.0.5/api", std::unexpected(GroupError::AddressPath)},
      {"http://10.0.0.5//", std::unexpected(GroupError::AddressPath)},
      {"http://10.0.0.5/?", std::unexpected(GroupError::InvalidAddress)},
      {"http://10.0.0.5/api?x=1", std::unexpected(GroupError::InvalidAddress)},
      {"http://10.0.0.5/#", std::unexpected(GroupError::InvalidAddress)},
      {"http://10.0.0.5/api#top", std::unexpected(GroupError::InvalidAddress)},
      {"ftp://10.0.0.5/", std::unexpected(GroupError::AddressScheme)},
      {"ws://10.0.0.5/", std::unexpected(GroupError::AddressScheme)},
      {"file://10.0.0.5/", std::unexpected(GroupError::AddressScheme)},
      {"file:///x", std::unexpected(GroupError::InvalidAddress)},
      {"http://me@10.0.0.5/", std::unexpected(GroupError::InvalidAddress)},
      {"http://:secret@10.0.0.5/", std::unexpected(GroupError::InvalidAddress)},
      {"http://@10.0.0.5/", "http://10.0.0.5"},
      {"http://example.com/", std::unexpected(GroupError::AddressNotPrivate)},
      {"http://localhost:43121", std::unexpected(GroupError::AddressNotPrivate)},
      {"http://8.8.8.8/", std::unexpected(GroupError::AddressNotPrivate)},
      {"http://[fd00::1]/", std::unexpected(GroupError::AddressNotPrivate)},
      {"10.0.0.5:43121", std::unexpected(GroupError::InvalidAddress)},
      {"mailto:x", std::unexpected(GroupError::InvalidAddress)},
      {"http://10.0.0.5:99999/", std::unexpected(GroupError::InvalidAddress)},
      {"http://\xc3\xb1.example/", std::unexpected(GroupError::InvalidAddress)},
      {"", std::unexpected(GroupError::InvalidAddress)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(core::group::normalize_machine_url(c.text), c.result);
  }
}

}  // namespace
