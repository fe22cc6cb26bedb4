// The sandbox VMs' small rules: ids, API bases, SSH addresses and hosts, remote folders, idle windows,
// archive deadlines, the client summary and the SSH configuration files.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "relay/boat/api_answer.hpp"
#include "relay/boat/credentials.hpp"
#include "relay/boat/idle.hpp"
#include "relay/boat/remote_cwd.hpp"
#include "relay/boat/sandbox_id.hpp"
#include "relay/boat/ssh_address.hpp"
#include "relay/boat/ssh_config.hpp"
#include "relay/boat/summary.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace relay::boat {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// Pins the small functions that decide what the relay accepts about a sandbox VM and what it makes
// of it. Most tests walk a table of inputs and expected results, with the cases placed on both
// sides of each limit, and an empty optional standing for a refusal. Time and user id are passed
// in as arguments, so deadlines and ownership can be tested without waiting or changing user. The
// ControlFolder tests at the end work on real folders.
TEST(BoatRules, SandboxIds) {
  // The prefix and 61 letters make 64 characters, the longest id accepted; one more is refused
  // below.
  const std::string longest = "bx_" + std::string(61, 'a');
  for (const std::string& id : std::vector<std::string>{"bx_a", "bx_test1", "bx_0", longest}) EXPECT_TRUE(valid_sandbox_id(id)) << id;
  // Upper case, spaces, hyphens, dots and slashes are all refused, so an id cannot step out of a
  // folder when used in a path.
  for (const std::string& id : std::vector<std::string>{"bx_", "BX_A1", "bx_A1", " bx_a1", "bx_a-1", "bx_a/..", "ax_a1", "", longest + "a"}) {
    EXPECT_FALSE(valid_sandbox_id(id)) << id;
  }
}

TEST(BoatRules, ApiBase) {
  struct Case {
    const char* url;
    const char* base;
  };
  // Spaces around the URL and slashes at its end are dropped, then /api/v1 is added unless it is
  // already there. A lone /api is not taken for part of it, hence /api/api/v1.
  const Case cases[] = {
      {"h/", "h/api/v1"},
      {"h/api/v1//", "h/api/v1"},
      {" h ", "h/api/v1"},
      {"https://boat.example/", "https://boat.example/api/v1"},
      {"https://boat.example/api/v1/", "https://boat.example/api/v1"},
      {"https://boat.example/api", "https://boat.example/api/api/v1"},
      {"", "/api/v1"},
  };
  for (const auto& c : cases) EXPECT_EQ(api_base(c.url), c.base) << c.url;
}

TEST(BoatRules, SshAddresses) {
  struct Case {
    std::optional<std::string> endpoint;
    std::optional<std::string> ip;
    std::optional<HostPort> address;
  };
  // An endpoint needs a host and a port from 1 to 65535, and an IPv6 host needs brackets. Leading
  // zeros do not help: h:000022 is refused although its value is 22. Only a missing or blank
  // endpoint lets the IP be used, with port 22, and that must be a literal address, so vm.example
  // is refused there.
  const Case cases[] = {
      {"[fe80::1]:2222", std::nullopt, HostPort{"fe80::1", 2222}},
      {" 10.1.2.3:2222 ", std::nullopt, HostPort{"10.1.2.3", 2222}},
      {"vm-1.boat.example:22", "10.0.0.9", HostPort{"vm-1.boat.example", 22}},
      {"h:65535", std::nullopt, HostPort{"h", 65535}},
      // An endpoint given but unusable never falls back to the IP.
      {"h:0", "10.0.0.5", std::nullopt},
      {"h:65536", std::nullopt, std::nullopt},
      {"h:22a", std::nullopt, std::nullopt},
      {"h:", std::nullopt, std::nullopt},
      {"h:000022", std::nullopt, std::nullopt},
      {"[fe80::1:22", std::nullopt, std::nullopt},
      {"[]:22", std::nullopt, std::nullopt},
      {"h", std::nullopt, std::nullopt},
      {"h -oProxyCommand=x:22", std::nullopt, std::nullopt},
      {std::nullopt, " 10.0.0.5 ", HostPort{"10.0.0.5", 22}},
      {"  ", "10.0.0.5", HostPort{"10.0.0.5", 22}},
      {std::nullopt, "::1", HostPort{"::1", 22}},
      {"", "vm.example", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint.value_or("(none)") + " / " + c.ip.value_or("(none)"));
    EXPECT_EQ(ssh_address(c.endpoint, c.ip), c.address);
  }
}

TEST(BoatRules, SshHosts) {
  const std::string label63(63, 'a');
  // Three labels of 63, three dots and 61 letters make 253 characters, the longest name accepted.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  // 1.2.3 is no IPv4 address but passes as a name, since labels may be all digits.
  for (const std::string& host : std::vector<std::string>{"10.0.0.1", "fe80::1", "::1", "vm", "vm-1.example.com", "1.2.3", label63, name253}) {
    EXPECT_TRUE(valid_ssh_host(host)) << host;
  }
  // A leading hyphen matters most, as ssh would read such a host as an option. The newline case
  // shows that the whole text is matched, not just its first line.
  for (const std::string& host : std::vector<std::string>{"", "-vm", "vm-", "vm.", ".vm", "a..b", "vm_1", "vm 1", "vm\n", "[::1]", label63 + "a", name253 + "b"}) {
    EXPECT_FALSE(valid_ssh_host(host)) << host;
  }
}

TEST(BoatRules, RemoteWorkingFolders) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> folder;
  };
  // Missing or blank text means the default folder, while a relative path or a control character
  // is refused, not repaired. Slashes at the end go, but the root keeps its one. The limit is
  // 1,024 characters with the leading slash counted.
  const Case cases[] = {
      {" /srv/app// ", "/srv/app"},
      {"/", "/"},
      {"///", "/"},
      {std::nullopt, "/home/user"},
      {"", "/home/user"},
      {"  ", "/home/user"},
      {"srv", std::nullopt},
      {"/srv\tapp", std::nullopt},
      {"/srv/\x7f", std::nullopt},
      {"/" + std::string(1023, 'a'), "/" + std::string(1023, 'a')},
      {"/" + std::string(1024, 'a'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_remote_cwd(c.text), c.folder) << c.text.value_or("(none)");
}

TEST(BoatRules, IdleWindows) {
  struct Case {
    std::optional<std::string> minutes;
    seconds window;
  };
  // Text that is not a whole number of minutes falls back to 1,200 seconds, as does a negative
  // one; "0" is a real value and gives a window of zero. The last case is the largest that fits:
  // 153722867280912930 times 60 is 9223372036854775800, just under the top of a signed 64-bit
  // integer.
  const Case cases[] = {
      {std::nullopt, seconds(1'200)}, {"5", seconds(300)},       {" 5 ", seconds(300)}, {"+5", seconds(300)},
      {"-5", seconds(1'200)},         {"five", seconds(1'200)},  {"", seconds(1'200)},  {"0", seconds(0)},
      {"+", seconds(1'200)},          {"5m", seconds(1'200)},    {"1e3", seconds(1'200)},
      // Fits 64 bits as minutes, not as seconds.
      {"999999999999999999", seconds(1'200)},
      {"99999999999999999999999", seconds(1'200)},
      {"153722867280912930", seconds(153722867280912930LL * 60)},
  };
  for (const auto& c : cases) EXPECT_EQ(idle_window_from(c.minutes), c.window) << c.minutes.value_or("(unset)");
}

TEST(BoatRules, ArchiveDeadlines) {
  // A fixed noon in UTC, so the results do not depend on the day the test runs.
  const auto now = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours(12);
  struct Case {
    json record;
    bool within;
  };
  // With 900 seconds the limit is 12:15:00 and is itself outside: 12:14:59 counts, 12:15:00 does
  // not. Offsets are honoured, so 13:10 at +01:00 is 12:10 UTC. A deadline already past counts as
  // within, while a missing, unreadable or non-text one never does.
  const Case cases[] = {
      {{{"archiveAfter", "2026-03-01T12:10:00Z"}}, true},
      {{{"archiveAfter", "2026-03-01T12:20:00Z"}}, false},
      {{{"archiveAfter", "2026-03-01T12:14:59Z"}}, true},
      {{{"archiveAfter", "2026-03-01T12:15:00Z"}}, false},
      {{{"archiveAfter", "2026-03-01T13:10:00+01:00"}}, true},
      {{{"archiveAfter", "2026-02-01T00:00:00Z"}}, true},
      {{{"archiveAfter", "soon"}}, false},
      {{{"archiveAfter", 1772366400}}, false},
      {json::object(), false},
      {json::array(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(expires_within(c.record, seconds(900), now), c.within) << c.record.dump();
}

TEST(BoatRules, SummaryHasTheFourteenMembersSorted) {
  // Members that are not given appear as null, and sshEndpoint is left out because it is not among
  // the fourteen.
  EXPECT_EQ(summary(json{{"id", "bx_a1"}, {"vcpu", 2}, {"sshEndpoint", "h:22"}}).dump(),
            R"({"archiveAfter":null,"createdAt":null,"environment":null,"error":null,"health":null,)"
            R"("healthReason":null,"id":"bx_a1","memoryGB":null,"name":null,"state":null,"subdomain":null,)"
            R"("type":null,"url":null,"vcpu":2})");
  // A record that is not an object still gives the full set of members, all null, so readers need
  // no special case.
  const auto of_text = summary(json("bx_a1"));
  EXPECT_EQ(of_text.size(), 14u);
  for (const auto& [name, value] : of_text.items()) EXPECT_TRUE(value.is_null()) << name;
  // Values pass through with their own types, including the nested health object.
  const json full = {{"id", "bx_a1"}, {"name", "n"}, {"state", "running"}, {"health", {{"ok", true}}},
                     {"healthReason", nullptr}, {"type", "large"}, {"vcpu", 4}, {"memoryGB", 8.5},
                     {"environment", "env"}, {"archiveAfter", "2026-03-01T12:10:00Z"}, {"subdomain", "s"},
                     {"url", "https://s"}, {"error", "e"}, {"createdAt", "2026-03-01T00:00:00Z"}};
  EXPECT_EQ(summary(full), full);
}

TEST(BoatRules, AnswersOfTheService) {
  // A case has either a value or a failure text; an empty value selects the failure branch below.
  struct Case {
    std::uint16_t status;
    const char* body;
    std::optional<json> value;
    const char* failure;
  };
  // A status outside the 200s is a failure, and so is a body whose ok is exactly false; 0 does not
  // count. The code and the message may each come from the top level or from the error object, as
  // in the 409 case. Without a message the text falls back to the bare status, even when a code is
  // there. A successful body that is not JSON reads as null.
  const Case cases[] = {
      {200, R"({"sandbox":{"id":"bx_a1"}})", json{{"sandbox", {{"id", "bx_a1"}}}}, nullptr},
      {204, "", json(nullptr), nullptr},
      {200, "not json", json(nullptr), nullptr},
      {200, R"({"ok":true})", json{{"ok", true}}, nullptr},
      {200, R"({"ok":0})", json{{"ok", 0}}, nullptr},
      {404, R"({"error":{"code":"not_found","message":"no such sandbox"}})", std::nullopt, "Boat 404: not_found: no such sandbox"},
      {200, R"({"ok":false,"message":"quota"})", std::nullopt, "Boat 200: quota"},
      {500, "", std::nullopt, "Boat returned 500"},
      {403, R"({"code":7,"error":{"code":"x"}})", std::nullopt, "Boat returned 403"},
      {409, R"({"code":"busy","error":{"message":"later"}})", std::nullopt, "Boat 409: busy: later"},
      {502, R"({"error":"gateway"})", std::nullopt, "Boat returned 502"},
      {302, R"({"message":"moved"})", std::nullopt, "Boat 302: moved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    const auto read = read_answer(c.status, c.body);
    if (c.value) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, *c.value);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.failure);
    }
  }
}

TEST(BoatRules, SshConfigurationBlock) {
  // The space in the folder name shows why the paths are quoted: ssh would otherwise split them.
  const std::filesystem::path identity = "/s p/ssh/id_ed25519";
  const std::filesystem::path known_hosts = "/s p/ssh/bx_a1.known_hosts";
  const std::filesystem::path control = "/tmp/pelorin-ssh-501";
  // Strict checking with HostKeyAlias looks the host key up under the alias, so it must already be
  // in the VM's known hosts file under that name. BatchMode makes ssh fail instead of prompting.
  // %C is a hash of the connection, which keeps the socket path short and separate for each
  // target.
  EXPECT_EQ(render_ssh_config({.alias = "boat-bx_a1", .host = "10.1.2.3", .port = 2222, .user = "user",
                               .identity = identity, .known_hosts = known_hosts, .control_folder = control}),
            "Host boat-bx_a1\n"
            "  HostName 10.1.2.3\n"
            "  Port 2222\n"
            "  User user\n"
            "  IdentityFile \"/s p/ssh/id_ed25519\"\n"
            "  IdentitiesOnly yes\n"
            "  HostKeyAlias boat-bx_a1\n"
            "  UserKnownHostsFile \"/s p/ssh/bx_a1.known_hosts\"\n"
            "  StrictHostKeyChecking yes\n"
            "  ControlMaster auto\n"
            "  ControlPath \"/tmp/pelorin-ssh-501/%C\"\n"
            "  ControlPersist 10m\n"
            "  ServerAliveInterval 15\n"
            "  ServerAliveCountMax 3\n"
            "  ConnectTimeout 20\n"
            "  BatchMode yes\n"
            "  LogLevel ERROR\n");
}

// Gives each test an empty base folder, the name control_directory is expected to use under it,
// and a way to read permissions.
class ControlFolder : public testing::Test {
 protected:
  test_support::TempDir dir;
  const uid_t uid = ::geteuid();
  std::filesystem::path folder() const { return dir / ("pelorin-ssh-" + std::to_string(uid)); }
  static mode_t mode_of(const std::filesystem::path& path) {
    // lstat does not follow links, so a link in the folder's place is reported as itself, and the
    // zeroed struct gives mode 0 when nothing is there.
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
  }
};

TEST_F(ControlFolder, IsMadeOwnerOnly) {
  ASSERT_EQ(control_directory(dir.path(), uid), folder());
  EXPECT_EQ(mode_of(folder()), 0700u);
}

TEST_F(ControlFolder, AnOpenOneOfTheUserIsClosed) {
  // The mode is set by a separate call because the umask would otherwise shape it. An existing
  // folder of the right owner is tightened to 0700, not refused.
  std::filesystem::create_directory(folder());
  ::chmod(folder().c_str(), 0755);
  ASSERT_EQ(control_directory(dir.path(), uid), folder());
  EXPECT_EQ(mode_of(folder()), 0700u);
}

TEST_F(ControlFolder, RefusesWhatIsNotAFolderOfTheUser) {
  const std::string refusal = folder().string() + " is not a directory owned by this user; remove it and try again";
  // The target is a real folder of this user with a known mode, so only the link itself can be the
  // reason for the refusal, and a change made through it would show.
  std::filesystem::create_directory(dir / "elsewhere");
  ::chmod((dir / "elsewhere").c_str(), 0755);
  std::filesystem::create_directory_symlink(dir / "elsewhere", folder());
  EXPECT_EQ(control_directory(dir.path(), uid), std::unexpected(refusal));
  EXPECT_EQ(mode_of(dir / "elsewhere"), 0755u);  // the link's target is left alone
  // This removes the link and not its target, freeing the name for a plain file.
  std::filesystem::remove(folder());
  std::ofstream(folder()) << "a file";
  EXPECT_EQ(control_directory(dir.path(), uid), std::unexpected(refusal));
  // Another user's folder: made here by this user, so owned by the wrong one.
  const auto other = dir / ("pelorin-ssh-" + std::to_string(uid + 1));
  // The user id passed in serves for both the name and the ownership check, so asking for the next
  // id gives a folder whose real owner does not match.
  EXPECT_EQ(control_directory(dir.path(), uid + 1),
            std::unexpected(other.string() + " is not a directory owned by this user; remove it and try again"));
}

TEST_F(ControlFolder, ABaseThatCannotHoldItIsReported) {
  // A file as the base makes creating the folder fail with ENOTDIR; the error names the full path
  // and the system's reason.
  std::ofstream(dir / "file") << "x";
  const auto made = control_directory(dir / "file", uid);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "create SSH control directory " + (dir / "file").string() + "/pelorin-ssh-" + std::to_string(uid) +
                              ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace relay::boat
