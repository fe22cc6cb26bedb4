#include "relay/peer/address_source.hpp"

#include <gtest/gtest.h>

#include "relay/remote_access/setting.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace relay::peer {
namespace {

using boost::asio::ip::make_address_v4;

TEST(AddressSource, TailscaleFirstAndTheLanOnlyWhileAllowed) {
  test_support::TempDir support;
  const auto both = remote_access::fixed_interfaces({make_address_v4("192.168.1.20"), make_address_v4("100.64.0.7")});
  const auto lan_only = remote_access::fixed_interfaces({make_address_v4("192.168.1.20")});
  const auto write_setting = [&](bool allow) {
    test_support::write_text(support / remote_access::kFileName, remote_access::file_text({.allow_lan = allow, .kept_for = {}}));
  };

  EXPECT_EQ(address_source(support.path(), 43121, lan_only)(), std::nullopt);
  EXPECT_EQ(address_source(support.path(), 43121, both)(), "http://100.64.0.7:43121");

  const auto source = address_source(support.path(), 43121, lan_only);
  write_setting(true);
  EXPECT_EQ(source(), "http://192.168.1.20:43121") << "the setting is read at every call";
  EXPECT_EQ(address_source(support.path(), 43121, both)(), "http://100.64.0.7:43121");
  write_setting(false);
  EXPECT_EQ(source(), std::nullopt);
}

}  // namespace
}  // namespace relay::peer
