/*
 * Tests the remote access setting from its stored text to the verdict on a connecting address.
 * read_stored parses the text, RemoteAccess::open takes its starting value from the file or else
 * from the group's peers, and set changes file and memory together. The address and URL tests
 * cover the split between LAN and Tailscale that also shows in the listed URLs and in admission.
 * The open tests share a fixture with a temporary directory and a one-peer group.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "relay/remote_access/network_urls.hpp"
#include "relay/remote_access/setting.hpp"
#include "store/group.hpp"
#include "tests/support/base/files.hpp"
#include "tests/support/base/temp_dir.hpp"
#include "tests/support/store/memory_secret_store.hpp"

TEST(RemoteAccessStored, ReadsTheSetting) {
  struct Case {
    std::string text;
    bool allow_lan;
    std::optional<std::string> kept_for;
  };
  // Both an object and an array read by position are accepted, so [false,"Air"] gives off and Air.
  // An absent allowLan reads as false, a null keptFor as none, and unknown keys are passed over.
  const std::vector<Case> cases = {
      {"{}", false, std::nullopt},
      {R"({"allowLan":true})", true, std::nullopt},
      {R"({"allowLan":true,"keptFor":"Studio"})", true, "Studio"},
      {R"({"keptFor":null,"other":[1]})", false, std::nullopt},
      {"[true]", true, std::nullopt},
      {R"([false,"Air"])", false, "Air"},
      {"[]", false, std::nullopt},
      {" {\"allowLan\":true}\n", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto stored = relay::remote_access::read_stored(c.text);
    // Must be an assertion, since the lines below dereference stored; a failure ends the test and
    // skips the later cases.
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    EXPECT_EQ(stored->allow_lan, c.allow_lan);
    EXPECT_EQ(stored->kept_for, c.kept_for);
  }
}

TEST(RemoteAccessStored, RefusesDamagedSettings) {
  // An absent allowLan is accepted but a null one is not. A repeated key, text after the closing
  // brace, a third array element and empty text are refused too.
  for (const char* text : {R"({"allowLan":null})", R"({"allowLan":true,"allowLan":false})", R"({"allowLan":true} x)",
                           R"({"allowLan":"yes"})", "[true,null,1]", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(relay::remote_access::read_stored(text).has_value());
  }
}

namespace {

using boost::asio::ip::make_address;

TEST(RemoteAccessClasses, JudgesAddressesAndUrls) {
  struct Case {
    const char* address;
    bool lan;
    bool tailscale;
  };
  const Case addresses[] = {
      {"172.31.255.255", true, false}, {"172.32.0.1", false, false},     {"100.64.0.0", false, true},
      {"100.127.255.255", false, true}, {"100.63.255.255", false, false}, {"100.128.0.0", false, false},
      {"169.254.1.1", true, false},    {"10.1.2.3", true, false},        {"192.168.1.10", true, false},
      {"::ffff:192.168.1.10", true, false}, {"::ffff:100.90.1.2", false, true}, {"fd7a:115c:a1e0::5", false, true},
      {"fd12::1", true, false},        {"fe80::1", true, false},          {"2001:db8::1", false, false},
      {"127.0.0.1", false, false},
  };
  for (const auto& c : addresses) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(relay::remote_access::lan_address(make_address(c.address)), c.lan);
    EXPECT_EQ(relay::remote_access::tailscale_address(make_address(c.address)), c.tailscale);
  }

  struct UrlCase {
    const char* url;
    std::optional<std::string> host;
    bool lan;
  };
  // The host loses brackets, port, query and outer spaces but keeps its letter case, and a missing
  // closing bracket is tolerated. An ftp URL gives no host, so its private address does not make
  // it depend on the LAN.
  const UrlCase urls[] = {
      {"http://STUDIO.LOCAL:43121/", "STUDIO.LOCAL", true},
      {"http://[fe80::1]:43121", "fe80::1", true},
      {"https://100.100.1.2", "100.100.1.2", false},
      {"ftp://192.168.1.2", std::nullopt, false},
      {"  http://192.168.1.2:43121?x#y ", "192.168.1.2", true},
      {"http://[fe80::1", "fe80::1", true},
      {"http://mac.tail-net.ts.net:43121", "mac.tail-net.ts.net", false},
  };
  for (const auto& c : urls) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(relay::remote_access::url_host(c.url), c.host);
    EXPECT_EQ(relay::remote_access::url_depends_on_lan(c.url), c.lan);
  }
}

TEST(NetworkUrls, KeepTailscaleAlwaysAndLanWhenAllowedTailscaleFirst) {
  const std::vector<boost::asio::ip::address_v4> interfaces = {
      boost::asio::ip::make_address_v4("192.168.1.5"), boost::asio::ip::make_address_v4("100.90.1.2"),
      boost::asio::ip::make_address_v4("10.0.0.7"), boost::asio::ip::make_address_v4("172.16.0.9"),
      boost::asio::ip::make_address_v4("100.64.0.1"), boost::asio::ip::make_address_v4("8.8.8.8")};
  EXPECT_EQ(relay::remote_access::network_urls_from(interfaces, 43121, true),
            (std::vector<std::string>{"http://100.64.0.1:43121", "http://100.90.1.2:43121", "http://10.0.0.7:43121",
                                      "http://172.16.0.9:43121", "http://192.168.1.5:43121"}));
  EXPECT_EQ(relay::remote_access::network_urls_from(interfaces, 43121, false),
            (std::vector<std::string>{"http://100.64.0.1:43121", "http://100.90.1.2:43121"}));
}

TEST(NetworkUrls, TheSystemsInterfacesHoldNoLoopbackOrLinkLocalAddress) {
  // These are the real interfaces of the machine running the test, and an empty list passes.
  // Link-local counts as LAN in lan_address, so that check alone would not keep it out.
  for (const auto& address : relay::remote_access::interface_addresses()) {
    EXPECT_NE(address.to_bytes()[0], 127);
    EXPECT_FALSE(address.to_bytes()[0] == 169 && address.to_bytes()[1] == 254);
  }
}

class RemoteAccessOpen : public ::testing::Test {
 protected:
  std::shared_ptr<store::GroupStore> group_with_peer(const std::string& name, const std::string& url) {
    auto group = store::GroupStore::open_inner(
        dir / "group.json", {.id = "self", .name = "This Mac", .url = "", .token = "key", .local = true},
        "http://127.0.0.1:43121", std::make_shared<test_support::MemorySecretStore>());
    group->lock().state().peers.push_back({.id = "peer", .name = name, .url = url, .token = "", .local = false});
    return group;
  }
  std::filesystem::path file() const { return dir / "remote-access.json"; }

  test_support::TempDir dir;
};

TEST_F(RemoteAccessOpen, WithoutAFileAPeerOnTheLanKeepsLanAccessOnAndTheChoiceIsWritten) {
  const auto access = relay::RemoteAccess::open(dir.path(), group_with_peer("Studio", "http://192.168.1.20:43121"));
  EXPECT_TRUE(access.allow_lan());
  EXPECT_EQ(access.kept_for(), "Studio");
  EXPECT_EQ(test_support::read_text(file()), "{\n  \"allowLan\": true,\n  \"keptFor\": \"Studio\"\n}");

  // The first open wrote its choice, which would be read back here instead of the new peer being
  // judged. When access is off for lack of a LAN peer, keptFor is left out, not written as null.
  std::filesystem::remove(file());
  const auto tailnet_only = relay::RemoteAccess::open(dir.path(), group_with_peer("Air", "http://100.90.1.2:43121"));
  EXPECT_FALSE(tailnet_only.allow_lan());
  EXPECT_EQ(test_support::read_text(file()), "{\n  \"allowLan\": false\n}");
}

TEST_F(RemoteAccessOpen, AnUnparsableFileMeansOffAndIsLeftAlone) {
  // The string value makes the file unreadable as a setting. The LAN peer would turn access on if
  // the file were missing, so the result shows that damaged and missing are told apart.
  test_support::write_text(file(), R"({"allowLan":"true"})");
  const auto access = relay::RemoteAccess::open(dir.path(), group_with_peer("Studio", "http://192.168.1.20:43121"));
  EXPECT_FALSE(access.allow_lan());
  EXPECT_EQ(access.kept_for(), std::nullopt);
  EXPECT_EQ(test_support::read_text(file()), R"({"allowLan":"true"})");
}

TEST_F(RemoteAccessOpen, AFileThatCannotBeWrittenStillGivesTheValueForThisRun) {
  // A regular file stands where the directory should be, so nothing can be created below it and
  // the write fails.
  test_support::write_text(dir / "file", "");
  const auto access = relay::RemoteAccess::open(dir / "file", group_with_peer("Studio", "http://studio.local:1"));
  EXPECT_TRUE(access.allow_lan());
  EXPECT_EQ(access.kept_for(), "Studio");
}

TEST_F(RemoteAccessOpen, SettingWritesTheFileFirstAndEndsKeptFor) {
  auto access = relay::RemoteAccess::open(dir.path(), group_with_peer("Studio", "http://192.168.1.20:43121"));
  EXPECT_TRUE(relay::remote_access::allow_lan_in(dir.path()));
  // Access is already on, but only as kept for Studio; setting the same value still drops the name
  // from memory and file.
  ASSERT_TRUE(access.set(true).has_value());
  EXPECT_TRUE(access.allow_lan());
  EXPECT_EQ(access.kept_for(), std::nullopt);
  EXPECT_EQ(test_support::read_text(file()), "{\n  \"allowLan\": true\n}");
  ASSERT_TRUE(access.set(false).has_value());
  EXPECT_FALSE(relay::remote_access::allow_lan_in(dir.path()));

  test_support::write_text(dir / "file", "");
  auto unwritable = relay::RemoteAccess::open(dir / "file", group_with_peer("Studio", "http://studio.local:1"));
  // The failed write must leave memory as it was. Reading the same place afresh then gives false,
  // because no setting was ever stored there.
  const auto failed = unwritable.set(false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(failed.error().empty());
  EXPECT_TRUE(unwritable.allow_lan());
  EXPECT_EQ(unwritable.kept_for(), "Studio");
  EXPECT_FALSE(relay::remote_access::allow_lan_in(dir / "file"));
}

TEST(RemoteAccessAdmission, AdmitsLoopbackAndTailscaleAlwaysAndLanWhenAllowed) {
  struct Case {
    const char* address;
    bool off;
    bool on;
  };
  const Case cases[] = {
      {"127.0.0.1", true, true},        {"127.9.9.9", true, true},         {"::1", true, true},
      {"::ffff:127.0.0.1", true, true}, {"100.90.1.2", true, true},        {"fd7a:115c:a1e0::5", true, true},
      {"::ffff:100.64.0.1", true, true}, {"192.168.1.20", false, true},    {"::ffff:192.168.1.10", false, true},
      {"169.254.1.1", false, true},     {"fe80::1", false, true},          {"fd12::1", false, true},
      {"172.32.0.1", false, false},     {"8.8.8.8", false, false},         {"2001:db8::1", false, false},
  };
  for (const auto& c : cases) {
    const auto address = boost::asio::ip::make_address(c.address);
    EXPECT_EQ(relay::remote_access::accepted(address, false), c.off) << c.address;
    EXPECT_EQ(relay::remote_access::accepted(address, true), c.on) << c.address;
  }
}

}  // namespace
