// BoatService::ensure against the fake sandbox service and, for the SSH half, a real sshd on
// 127.0.0.1 that stands in for the VM.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/async/task.hpp"
#include "base/process/run.hpp"
#include "tests/relay/boat/boat_fixture.hpp"
#include "tests/support/base/async_helpers.hpp"
#include "tests/support/base/nested_json.hpp"
#include "tests/support/relay/boat/ssh_server.hpp"

namespace relay::boat {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::boat::SshServer;
using test_support::http::ScriptedAnswer;

// A file that cannot be opened reads as empty text, so a missing file shows up as a failed
// comparison.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Uses lstat, so a symlink reports its own mode and not that of its target. The struct starts
// zeroed, so a missing path gives 0, and the mask drops the file type bits.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

ScriptedAnswer json_answer(const json& body) {
  return {.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = body.dump(), .delay = {}};
}

// Throws when the run itself gives an error. A program that ran and failed is returned as it is,
// and the caller has to look at its status.
base::process::RunOutput run_program(const std::filesystem::path& program, std::vector<std::string> arguments) {
  base::process::Command command;
  command.program = program;
  command.arguments = std::move(arguments);
  command.environment = {{"PATH", "/usr/bin:/bin"}};
  auto ran = base::process::run(std::move(command), {.timeout = 30s});
  if (!ran) throw std::runtime_error("could not run " + program.string());
  return std::move(*ran);
}

// The readiness half: states of the VM at the service, no SSH reached.
class EnsureStates : public BoatFixture {
 protected:
  std::shared_ptr<BoatService> service = make_service();
  // The flag resume says whether a stopped VM may be started or must be reported as stopped.
  std::expected<ReadyVm, BoatError> ensure(const std::string& id, bool resume) { return run(service->ensure(id, resume)); }
};

// The id becomes part of request paths, of file names such as bx_a1.conf and of the SSH alias, so
// it is checked before any of them is built. The cases are an empty tail, the wrong letter case, a
// path that climbs and a leading blank.
TEST_F(EnsureStates, RefusesIdsOfAnotherFormBeforeAnyCall) {
  for (const char* id : {"bx_", "BX_A1", "bx_a1/../x", " bx_a1"}) {
    EXPECT_EQ(ensure(id, true).error().message, std::string("not a Boat sandbox id: ") + id);
  }
  EXPECT_TRUE(boat.calls().empty());
}

TEST_F(EnsureStates, FailsAtOnceForStatesItCannotWaitOut) {
  struct Case {
    json record;
    bool resume;
    const char* failure;
  };
  // A stopped or archived VM fails here only because resume is false, while the other states fail
  // even with resume allowed. A state that is missing or no string reads as empty, so the message
  // ends after "is ". The error detail is used only if it is a string.
  const Case cases[] = {
      {{{"state", "stopped"}}, false, "Boat VM bx_a1 is stopped"},
      {{{"state", "archived"}}, false, "Boat VM bx_a1 is stopped"},
      {{{"state", "stopping"}}, true, "Boat VM bx_a1 is stopping"},
      {{{"state", "error"}}, true, "Boat VM bx_a1 is in error: no detail"},
      {{{"state", "error"}, {"error", 3}}, true, "Boat VM bx_a1 is in error: no detail"},
      {{{"state", "error"}, {"error", "disk full"}}, true, "Boat VM bx_a1 is in error: disk full"},
      {{{"state", "deleted"}}, true, "Boat VM bx_a1 is deleted"},
      {{{"state", 5}}, true, "Boat VM bx_a1 is "},
      {json::object(), true, "Boat VM bx_a1 is "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record.dump());
    boat.script("bx_a1", {c.record});
    // The list of calls grows over all cases, so each case is measured against its length just
    // before.
    const auto before = boat.calls().size();
    EXPECT_EQ(ensure("bx_a1", c.resume).error().message, c.failure);
    EXPECT_EQ(boat.calls().size(), before + 1) << "one look, no resume";
  }
  // This id was never scripted, so the fake answers 404. The service's text is kept, but the kind
  // becomes not_ready.
  const auto gone = ensure("bx_gone", true);
  EXPECT_EQ(gone.error().message, "Boat 404: not_found: no such sandbox");
  EXPECT_EQ(gone.error().kind, BoatError::Kind::not_ready) << "whatever stops an ensure, the VM is not ready";
}

// A record nested without end reads as no record; it is never copied, so the stack holds.
TEST_F(EnsureStates, ARecordNestedWithoutEndIsNoSandbox) {
  // The record says running, so only its unreadable nesting keeps this ensure from going on to the
  // key registration.
  boat.answer("GET /sandboxes/bx_a1", {.status = 200, .headers = {},
                                       .body = R"({"sandbox":{"state":"running","tags":)" +
                                               test_support::nested_arrays() + "}}",
                                       .delay = {}});
  EXPECT_EQ(ensure("bx_a1", true).error().message, "Boat returned no sandbox");
}

TEST_F(EnsureStates, ResumesOnceAndGivesUpAtTheDeadline) {
  // The last scripted state repeats for further looks, so the VM stays stopped however often it is
  // asked about.
  boat.script("bx_a1", {{{"state", "stopped"}}});
  // The text speaks of 3 minutes whatever the deadline is. The fixture sets it to 300 ms.
  EXPECT_EQ(ensure("bx_a1", true).error().message, "Boat VM bx_a1 was still stopped after 3 minutes");
  EXPECT_EQ(boat.count("POST /sandboxes/bx_a1/resume"), 1u);
  EXPECT_GT(boat.count("GET /sandboxes/bx_a1"), 2u) << "polled until the deadline";
  // Request 0 is the first look and request 1 the resume, which follows it at once and carries an
  // empty object.
  EXPECT_EQ(boat.requests()[1].body, "{}");

  // A VM that is already on its way up is only waited for, even though resume is allowed.
  boat.script("bx_b2", {{{"state", "provisioning"}}});
  EXPECT_EQ(ensure("bx_b2", true).error().message, "Boat VM bx_b2 was still provisioning after 3 minutes");
  EXPECT_EQ(boat.count("POST /sandboxes/bx_b2/resume"), 0u);

  // A resume that the service refuses ends the ensure with the service's own message.
  boat.script("bx_c3", {{{"state", "archived"}}});
  boat.answer("POST /sandboxes/bx_c3/resume", {.status = 409, .headers = {}, .body = R"({"message":"busy"})", .delay = {}});
  EXPECT_EQ(ensure("bx_c3", true).error().message, "Boat 409: busy");
}

TEST_F(EnsureStates, TheKeyRegistrationMustGiveAHostKeyAndAnAddress) {
  struct Case {
    json registration;
    const char* failure;
  };
  // The host key must be a string that is not blank and has no line break. The port must lie
  // between 1 and 65535, so 0 and 65536 both fail, and a bad sshEndpoint is not replaced by a
  // machineIp that would do. A machineIp given alone must be an address, which vm.example is not.
  const Case cases[] = {
      {{{"sshEndpoint", "127.0.0.1:22"}}, "Boat returned no host key for the VM"},
      {{{"hostKey", "  "}, {"sshEndpoint", "127.0.0.1:22"}}, "Boat returned no host key for the VM"},
      {{{"hostKey", 7}, {"sshEndpoint", "127.0.0.1:22"}}, "Boat returned no host key for the VM"},
      // A line feed would add a known-hosts line of the service's choosing.
      {{{"hostKey", "ssh-ed25519 AAAA\n* ssh-ed25519 BBBB"}, {"sshEndpoint", "127.0.0.1:22"}}, "Boat returned no host key for the VM"},
      {{{"hostKey", "ssh-ed25519 AA\rAA"}, {"sshEndpoint", "127.0.0.1:22"}}, "Boat returned no host key for the VM"},
      {{{"hostKey", "ssh-ed25519 AAAA"}, {"sshEndpoint", "h:0"}, {"machineIp", "127.0.0.1"}}, "Boat returned no SSH address for the VM"},
      {{{"hostKey", "ssh-ed25519 AAAA"}, {"sshEndpoint", "h:65536"}}, "Boat returned no SSH address for the VM"},
      {{{"hostKey", "ssh-ed25519 AAAA"}, {"machineIp", "vm.example"}}, "Boat returned no SSH address for the VM"},
  };
  // Already running, so each ensure passes the readiness half and is decided by the registration
  // answer.
  boat.script("bx_a1", {{{"state", "running"}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registration.dump());
    boat.answer("POST /sandboxes/bx_a1/sshkey", json_answer(c.registration));
    EXPECT_EQ(ensure("bx_a1", false).error().message, c.failure);
  }
  // The answer is checked before anything from it is written, so none of the refused host keys
  // reaches the file.
  EXPECT_FALSE(std::filesystem::exists(support() / "ssh/bx_a1.known_hosts"));
  const auto sent = json::parse(boat.requests().back().body);
  EXPECT_TRUE(sent["key"].get<std::string>().starts_with("ssh-ed25519 ")) << sent;
  EXPECT_TRUE(sent["key"].get<std::string>().ends_with(" pelorin-sh")) << sent << " is trimmed";
  EXPECT_EQ(mode_of(support() / "ssh"), 0700u);
  // ssh ignores a private key that other users can read, so this mode is needed for logins to
  // work.
  EXPECT_EQ(mode_of(support() / "ssh/id_ed25519"), 0600u);
}

// The control folder holds the sockets of shared connections, so a link in its place is refused
// even when it leads to a folder of the same user. The check comes before the key is registered,
// so the service hears nothing of it.
TEST_F(EnsureStates, ASymlinkedControlFolderIsRefused) {
  std::filesystem::create_directory(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "c" / ("pelorin-ssh-" + std::to_string(::geteuid())));
  boat.script("bx_a1", {{{"state", "running"}}});
  EXPECT_EQ(ensure("bx_a1", false).error().message, (dir / "c").string() + "/pelorin-ssh-" + std::to_string(::geteuid()) +
                                                " is not a directory owned by this user; remove it and try again");
  EXPECT_EQ(boat.count("POST /sandboxes/bx_a1/sshkey"), 0u);
}

TEST_F(EnsureStates, AKeyGeneratorThatFailsIsReported) {
  boat.script("bx_a1", {{{"state", "running"}}});
  std::filesystem::create_directories(dir / "bin");
  const auto failing = dir / "bin/ssh-keygen";
  // Stands in for ssh-keygen: it prints to the error stream and fails. The text comes back with
  // its outer blanks trimmed. The temporary stream closes at the end of the statement, before the
  // file is run.
  std::ofstream(failing) << "#!/bin/sh\necho '  key trouble  ' >&2\nexit 1\n";
  // Without the execute permission the script could not be started, and the test would see a
  // different error.
  std::filesystem::permissions(failing, std::filesystem::perms::owner_all);
  auto settings = this->settings();
  settings.ssh_keygen_program = failing;
  auto broken = BoatService::create(support() / "ssh", support() / "boat.json", settings);
  EXPECT_EQ(run(broken->ensure("bx_a1", false)).error().message, "ssh-keygen: key trouble");
  settings.ssh_keygen_program = dir / "bin/missing";
  broken = BoatService::create(support() / "ssh", support() / "boat.json", settings);
  // A program that cannot be started is reported with the system's own text and error number, in
  // place of program output.
  EXPECT_EQ(run(broken->ensure("bx_a1", false)).error().message, "ssh-keygen: No such file or directory (os error 2)");
}

// The whole road, to a login on the real sshd.
class EnsureOverSsh : public BoatFixture {
 protected:
  // Joins the fake service to the real sshd, so that a key registered at the fake can log in. The
  // body runs after ssh is built, and settings() already means the override below, so the service
  // gets the matching login user.
  EnsureOverSsh() {
    boat.serve_ssh({ssh.authorized_keys(), ssh.host_key(), ssh.endpoint()});
    service = make_service();
  }
  Settings settings() override {
    auto settings = BoatFixture::settings();
    settings.login_user = SshServer::login_name();
    return settings;
  }

  std::expected<ReadyVm, BoatError> ensure(const std::string& id, bool resume = true) {
    return run(service->ensure(id, resume));
  }
  std::filesystem::path ssh_folder() const { return support() / "ssh"; }
  // Repeats the service's own naming: the effective user id is part of the name, which gives users
  // who share a control base separate folders.
  std::filesystem::path control_folder() const { return dir / "c" / ("pelorin-ssh-" + std::to_string(::geteuid())); }

  // Declared before service, so the service is destroyed first, while the sshd is still there.
  SshServer ssh{dir / "sshd"};
  std::shared_ptr<BoatService> service;
};

TEST_F(EnsureOverSsh, MakesAStoppedVmReachable) {
  json running = {{"id", "bx_test1"}, {"state", "running"}, {"sshEndpoint", ssh.endpoint()}};
  // The looks see stopped, stopped, resuming and running in turn. The second stopped must not
  // cause a second resume, as the service may take a moment to act on the first.
  boat.script("bx_test1", {{{"state", "stopped"}}, {{"state", "stopped"}}, {{"state", "resuming"}}, running});
  const auto ready = ensure("bx_test1");
  ASSERT_TRUE(ready) << ready.error().message << "\n" << ssh.log();
  EXPECT_EQ(boat.count("POST /sandboxes/bx_test1/resume"), 1u);
  // The record handed back is the one from the last look, whole and unchanged.
  EXPECT_EQ(ready->sandbox, running);
  EXPECT_EQ(ready->target, (SshTarget{.sandbox_id = "bx_test1",
                                      .alias = "boat-bx_test1",
                                      .config_path = ssh_folder() / "bx_test1.conf",
                                      .known_hosts_path = ssh_folder() / "bx_test1.known_hosts",
                                      .address = ssh.endpoint()}));

  // Compared as exact text. HostKeyAlias has to equal the first word of the known-hosts line,
  // which ties the host key to the sandbox and not to its address. BatchMode keeps ssh from
  // stopping to ask for a password, and %C is a hash, which keeps the socket path short.
  EXPECT_EQ(read_text(ssh_folder() / "bx_test1.conf"),
            fmt::format("Host boat-bx_test1\n"
                        "  HostName 127.0.0.1\n"
                        "  Port {port}\n"
                        "  User {user}\n"
                        "  IdentityFile \"{ssh}/id_ed25519\"\n"
                        "  IdentitiesOnly yes\n"
                        "  HostKeyAlias boat-bx_test1\n"
                        "  UserKnownHostsFile \"{ssh}/bx_test1.known_hosts\"\n"
                        "  StrictHostKeyChecking yes\n"
                        "  ControlMaster auto\n"
                        "  ControlPath \"{control}/%C\"\n"
                        "  ControlPersist 10m\n"
                        "  ServerAliveInterval 15\n"
                        "  ServerAliveCountMax 3\n"
                        "  ConnectTimeout 20\n"
                        "  BatchMode yes\n"
                        "  LogLevel ERROR\n",
                        fmt::arg("port", ssh.port()), fmt::arg("user", SshServer::login_name()),
                        fmt::arg("ssh", ssh_folder().string()), fmt::arg("control", control_folder().string())));
  EXPECT_EQ(read_text(ssh_folder() / "bx_test1.known_hosts"), "boat-bx_test1 " + ssh.host_key() + "\n");
  for (const char* file : {"bx_test1.conf", "bx_test1.known_hosts", "id_ed25519"}) EXPECT_EQ(mode_of(ssh_folder() / file), 0600u) << file;
  EXPECT_EQ(mode_of(ssh_folder()), 0700u);
  EXPECT_EQ(mode_of(control_folder()), 0700u);
  struct stat control {};
  ::lstat(control_folder().c_str(), &control);
  // Together with the mode this covers what the service demands of the folder: a directory that
  // belongs to this user.
  EXPECT_EQ(control.st_uid, ::geteuid());
  // An ensure that succeeds counts as a use. The test's clock has not moved, so the times are
  // equal.
  EXPECT_EQ(service->last_used("bx_test1"), monotonic_now);

  // A plain ssh given only the file and the alias must get in, so the configuration has to be
  // complete in itself.
  const auto login = run_program("/usr/bin/ssh", {"-F", (ssh_folder() / "bx_test1.conf").string(), "boat-bx_test1", "true"});
  EXPECT_TRUE(login.status.success()) << login.err;

  // Kept: the next ensure only looks at the VM.
  const auto calls = boat.calls().size();
  const auto again = ensure("bx_test1");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->target, ready->target);
  EXPECT_EQ(boat.calls().size(), calls + 1);
  EXPECT_EQ(boat.calls().back(), "GET /sandboxes/bx_test1");
}

// The number of key registrations tells whether a set-up was done: it rises by one for a missing
// file, for a changed address and after a forget, and would stay the same if the kept set-up were
// used.
TEST_F(EnsureOverSsh, SetsUpAgainWhenTheAddressChangesOrTheConfigurationIsGone) {
  boat.running("bx_a1");
  ASSERT_TRUE(ensure("bx_a1")) << ssh.log();
  EXPECT_EQ(boat.count("POST /sandboxes/bx_a1/sshkey"), 1u);

  std::filesystem::remove(ssh_folder() / "bx_a1.conf");
  const auto rebuilt = ensure("bx_a1");
  ASSERT_TRUE(rebuilt) << rebuilt.error().message;
  EXPECT_EQ(boat.count("POST /sandboxes/bx_a1/sshkey"), 2u);
  EXPECT_TRUE(std::filesystem::exists(ssh_folder() / "bx_a1.conf"));

  json moved = boat.record("bx_a1");
  // Differs from the address that the earlier set-up recorded, which is what calls for a new one.
  // The login itself goes to the address in the registration answer, so it can still succeed.
  moved["sshEndpoint"] = "127.0.0.9:2222";
  boat.script("bx_a1", {moved});
  // Removed as well, so that its return shows the files were written again and not just left in
  // place.
  std::filesystem::remove(ssh_folder() / "bx_a1.known_hosts");
  ASSERT_TRUE(ensure("bx_a1"));
  EXPECT_EQ(boat.count("POST /sandboxes/bx_a1/sshkey"), 3u);
  EXPECT_TRUE(std::filesystem::exists(ssh_folder() / "bx_a1.known_hosts")) << "rewritten";

  // Forgotten, it is set up afresh even where nothing changed.
  run(service->forget("bx_a1"));
  ASSERT_TRUE(ensure("bx_a1"));
  EXPECT_EQ(boat.count("POST /sandboxes/bx_a1/sshkey"), 4u);
}

TEST_F(EnsureOverSsh, ALoginStillRefusedAtTheDeadlineIsReported) {
  auto settings = this->settings();
  // Long enough for one refused attempt on a loaded machine: each attempt is bounded by the deadline too.
  settings.timings.login_deadline = 3s;
  // Replaces the service from the constructor but works on the same support folder.
  service = BoatService::create(support() / "ssh", support() / "boat.json", settings);
  boat.running("bx_a1");
  // Registered at the service, but never let in by the server.
  boat.answer("POST /sandboxes/bx_a1/sshkey", json_answer({{"hostKey", ssh.host_key()}, {"sshEndpoint", ssh.endpoint()}}));
  const auto refused = ensure("bx_a1");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("Boat VM bx_a1 did not accept SSH: ")) << refused.error().message;
  // The reason comes from ssh's own output, so the message tells a refused login from, say, a dead
  // connection.
  EXPECT_NE(refused.error().message.find("Permission denied"), std::string::npos) << refused.error().message << "\n" << ssh.log();

  // No such program exists. The start error is reported as it is, without the words about the VM
  // not accepting SSH.
  settings.ssh_program = dir / "no-ssh";
  service = BoatService::create(support() / "ssh", support() / "boat.json", settings);
  EXPECT_EQ(ensure("bx_a1").error().message, "ssh: No such file or directory (os error 2)");
}

// A public key can be worked out from its private key, so the missing half is restored without a
// new pair. A new pair would lock the service out of VMs that know only the old key.
TEST_F(EnsureOverSsh, APrivateKeyWithoutItsPublicHalfIsRepaired) {
  boat.running("bx_a1");
  ASSERT_TRUE(ensure("bx_a1"));
  const auto public_key = read_text(ssh_folder() / "id_ed25519.pub");
  const auto private_key = read_text(ssh_folder() / "id_ed25519");
  std::filesystem::remove(ssh_folder() / "id_ed25519.pub");
  // Without this the second ensure would find its set-up kept and would not look at the key files.
  run(service->forget("bx_a1"));
  const auto repaired = ensure("bx_a1");
  ASSERT_TRUE(repaired) << repaired.error().message;
  EXPECT_EQ(read_text(ssh_folder() / "id_ed25519"), private_key) << "the key the VMs know is kept";
  EXPECT_EQ(read_text(ssh_folder() / "id_ed25519.pub"), public_key);
}

// The unusable file is renamed and not deleted, so whatever it held can still be recovered by
// hand.
TEST_F(EnsureOverSsh, AnUnreadablePrivateKeyIsSetAsideForANewPair) {
  std::filesystem::create_directories(ssh_folder());
  std::ofstream(ssh_folder() / "id_ed25519") << "not a key\n";
  boat.running("bx_a1");
  const auto ready = ensure("bx_a1");
  ASSERT_TRUE(ready) << ready.error().message;
  EXPECT_TRUE(read_text(ssh_folder() / "id_ed25519.pub").starts_with("ssh-ed25519 "));
  // Gathers the contents of the files set aside, so the comparison below demands exactly one, with
  // its text untouched.
  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(ssh_folder())) {
    const auto name = entry.path().filename().string();
    if (name.starts_with("id_ed25519.unusable-")) aside.push_back(read_text(entry.path()));
  }
  EXPECT_EQ(aside, std::vector<std::string>{"not a key\n"});
}

// Neither VM has a key to start from, so both ensures come to need one at about the same time. If
// each made its own, one could overwrite the pair whose public half the other had just registered.
TEST_F(EnsureOverSsh, TwoVmsSetUpAtOnceMakeOneKeyPair) {
  // ssh-keygen behind a wrapper that counts its runs.
  std::filesystem::create_directories(dir / "bin");
  const auto counting = dir / "bin/ssh-keygen";
  // Notes each run as one line, then hands over to the real program with the arguments unchanged.
  std::ofstream(counting) << "#!/bin/sh\necho run >> '" << (dir / "keygen-runs").string() << "'\nexec /usr/bin/ssh-keygen \"$@\"\n";
  std::filesystem::permissions(counting, std::filesystem::perms::owner_all);
  auto settings = this->settings();
  settings.ssh_keygen_program = counting;
  service = BoatService::create(support() / "ssh", support() / "boat.json", settings);
  boat.running("bx_a1");
  boat.running("bx_b2");
  std::optional<std::expected<ReadyVm, BoatError>> first, second;
  auto ensure_first = [&]() -> boost::asio::awaitable<void> { first = co_await service->ensure("bx_a1", true); };
  // Starts the first ensure as a task of its own and awaits the second here, so that the two
  // overlap. The join is needed because the first task writes to a local by reference: the result
  // must be there, and the local still alive, when it does.
  auto both = [&]() -> boost::asio::awaitable<void> {
    auto a = base::async::spawn(co_await boost::asio::this_coro::executor, ensure_first());
    second = co_await service->ensure("bx_b2", true);
    co_await a.join();
  };
  run(both());
  ASSERT_TRUE(*first) << first->error().message;
  ASSERT_TRUE(*second) << second->error().message;
  // A single line means a single run, so the later ensure took the pair that the other had made.
  EXPECT_EQ(read_text(dir / "keygen-runs"), "run\n");
  const auto requests = boat.requests();
  std::vector<std::string> keys;
  for (const auto& request : requests) {
    if (request.target.ends_with("/sshkey")) keys.push_back(json::parse(request.body)["key"]);
  }
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], keys[1]);
}

// Forgetting a VM has to wait for an ensure of the same VM. The test holds one such wait open and
// shows that an ensure of another VM still goes through.
TEST_F(EnsureOverSsh, ForgettingAVmUnderEnsureHoldsUpNoOtherVm) {
  // bx_slow stays on its way up until the test lets it fail.
  boat.script("bx_slow", {{{"state", "provisioning"}}});
  auto settings = this->settings();
  // Long enough that the slow ensure does not reach its deadline while the test is looking at it.
  settings.timings.ready_deadline = 60s;
  service = BoatService::create(support() / "ssh", support() / "boat.json", settings);
  boat.running("bx_fast");
  std::optional<std::expected<ReadyVm, BoatError>> slow;
  // Written by one task and read by another, and the two may run on different threads.
  std::atomic<bool> forgotten = false;
  auto ensure_slow = [&]() -> boost::asio::awaitable<void> { slow = co_await service->ensure("bx_slow", true); };
  auto forget_slow = [&]() -> boost::asio::awaitable<void> {
    co_await service->forget("bx_slow");
    forgotten = true;
  };
  auto test = [&]() -> boost::asio::awaitable<void> {
    const auto executor = co_await boost::asio::this_coro::executor;
    auto slow_task = base::async::spawn(executor, ensure_slow());
    while (boat.count("GET /sandboxes/bx_slow") == 0) co_await test_support::yield();
    // Started only after the fake has seen the first look at bx_slow, so that ensure is under way
    // and the forget has something to wait for.
    auto forget_task = base::async::spawn(executor, forget_slow());
    // Time for the forget to reach its wait for the slow ensure.
    for (int i = 0; i < 50; ++i) co_await test_support::yield();
    // Has to get all the way to a login while the other two tasks are pending. With one lock
    // shared by all VMs it would wait behind them.
    const auto fast = co_await service->ensure("bx_fast", true);
    EXPECT_TRUE(fast) << (fast ? "" : fast.error().message);
    EXPECT_FALSE(forgotten) << "the forget still waits for the slow ensure";
    EXPECT_FALSE(slow.has_value());
    // The next look sees the error state, which ends the slow ensure and with it the wait of the
    // forget.
    boat.script("bx_slow", {{{"state", "error"}}});
    // Both tasks refer to locals of this test, so they must be finished before it returns. Only
    // after its join may the result in slow be read.
    co_await slow_task.join();
    co_await forget_task.join();
    EXPECT_TRUE(forgotten);
    EXPECT_EQ(slow->error().message, "Boat VM bx_slow is in error: no detail");
  };
  run(test());
}

}  // namespace
}  // namespace relay::boat
