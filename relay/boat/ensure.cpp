// BoatService::ensure: a VM running, reachable over SSH with its host key checked, and a login proved.
#include <sys/stat.h>

#include <chrono>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/async/blocking.hpp"
#include "base/async/deadline.hpp"
#include "base/fs/read_file.hpp"
#include "base/os_error.hpp"
#include "base/process/run.hpp"
#include "base/text/control.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "relay/boat/remote.hpp"
#include "relay/boat/sandbox_id.hpp"
#include "relay/boat/service.hpp"
#include "relay/boat/ssh_address.hpp"
#include "relay/boat/ssh_config.hpp"
#include "store/atomic.hpp"

namespace relay::boat {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// The view points into the JSON value, so that value must outlive it and stay unmodified while the
// view is in use.
std::optional<std::string_view> text_member(const nlohmann::json& value, const char* name) {
  const auto member = value.find(name);
  if (member == value.end() || !member->is_string()) return std::nullopt;
  return std::string_view(member->get_ref<const std::string&>());
}

// This text is what ensure compares to notice that a VM has moved, so both sides must be built
// here.
std::string joined(const HostPort& address) { return address.host + ":" + std::to_string(address.port); }

std::string trimmed_output(std::string_view bytes) {
  return std::string(base::text::trim_white_space(base::text::decode_utf8_lossy(bytes)));
}

// What the set-up needs from the files before the key is registered.
struct LocalSetUp {
  std::filesystem::path control_folder;
  std::string public_key;
};

// Covers a job that itself failed, as opposed to one that ran and returned an error of its own.
std::string job_failure(const base::async::JobFailure& failure) { return failure.message; }

}  // namespace

// Waits for the VM to be up, then either reuses the remembered SSH target or sets one up and
// proves it with a real login. The helpers return plain texts, which are wrapped here as not_ready
// errors. The record returned with the target is the one that showed the VM as up.
asio::awaitable<std::expected<ReadyVm, BoatError>> BoatService::ensure(std::string id, bool resume) {
  // The ID becomes part of API paths, the SSH alias and file names, so it is checked before any of
  // these is built.
  if (!valid_sandbox_id(id)) co_return std::unexpected(BoatError::not_ready("not a Boat sandbox id: " + id));
  const auto entry = co_await ready_entry(id);
  // Held across every later suspension until the coroutine ends. Calls sharing this entry
  // therefore run one after another, and a later one can reuse the target an earlier one stored
  // instead of writing the same files at the same time.
  const auto held = co_await entry->lock.lock();
  auto record = co_await wait_until_up(id, resume);
  if (!record) co_return std::unexpected(BoatError::not_ready(std::move(record).error()));
  touch(id);
  const auto address = ssh_address(text_member(*record, "sshEndpoint"), text_member(*record, "ip"));
  // The remembered target is good only for the same host and port: if it was "vm:22" and the
  // record now gives "vm:2222", the set-up runs again. A record without a usable address also
  // leads to a new set-up, whose registration answer can supply one.
  if (entry->target && address && entry->target->address == joined(*address)) {
    std::error_code ignored;
    // The config file may have been deleted since the last call, so it is looked for each time. An
    // error while looking counts as a missing file.
    if (std::filesystem::is_regular_file(entry->target->config_path, ignored)) co_return ReadyVm{*entry->target, std::move(*record)};
  }
  auto target = co_await set_up_ssh(id);
  if (!target) co_return std::unexpected(BoatError::not_ready(std::move(target).error()));
  auto proved = co_await prove_login(*target);
  if (!proved) co_return std::unexpected(BoatError::not_ready(std::move(proved).error()));
  // Stored only after the login worked, so a target that failed its proof is not reused by the
  // next call.
  entry->target = *target;
  co_return ReadyVm{std::move(*target), std::move(*record)};
}

// Polls the record until the VM is up, fails for good, or runs out of time. A stopped VM is
// resumed only when the caller allows it, and a failed API call ends the wait at once instead of
// being retried.
asio::awaitable<std::expected<nlohmann::json, std::string>> BoatService::wait_until_up(const std::string& id, bool resume) {
  static const std::set<std::string_view> kUp = {"running", "ready", "idle"};
  // States that lead on to another one by themselves. "archiving" is among them because it ends in
  // "archived", where the stopped case below decides whether to resume.
  static const std::set<std::string_view> kOnTheWay = {"init", "provisioned", "provisioning", "cloning", "resuming", "archiving"};
  const auto deadline = Clock::now() + settings_.timings.ready_deadline;
  bool resume_asked = false;
  for (;;) {
    auto record = co_await sandbox(id);
    if (!record) co_return std::unexpected(std::move(record).error().message);
    // Copied, because the record is replaced on every turn. A missing state reads as empty, which
    // is in neither set and so ends the wait with an error.
    const std::string state(text_member(*record, "state").value_or(""));
    if (kUp.contains(state)) co_return std::move(*record);
    if (state == "stopped" || state == "archived") {
      if (!resume) co_return std::unexpected(fmt::format("Boat VM {} is stopped", id));
      // The service may still report "stopped" for some polls after accepting the resume; the flag
      // keeps those polls from sending it again.
      if (!resume_asked) {
        auto resumed = co_await call_api("POST", "/sandboxes/" + id + "/resume", nlohmann::json::object(), std::nullopt);
        if (!resumed) co_return std::unexpected(std::move(resumed).error().message);
        resume_asked = true;
      }
    } else if (state == "error") {
      const std::string detail(text_member(*record, "error").value_or("no detail"));
      co_return std::unexpected(fmt::format("Boat VM {} is in error: {}", id, detail));
    } else if (!kOnTheWay.contains(state)) {
      co_return std::unexpected(fmt::format("Boat VM {} is {}", id, state));
    }
    // Checked after the state, so there is at least one reading, and a VM found up on the last
    // poll still succeeds even when the deadline has passed.
    if (Clock::now() >= deadline) co_return std::unexpected(fmt::format("Boat VM {} was still {} after 3 minutes", id, state));
    co_await base::async::sleep_for(settings_.timings.ready_poll);
  }
}

// Prepares the local folder and key pair, registers the public key for the VM, then writes the
// host key and SSH config from the answer. It does not log in; ensure does that afterwards with
// prove_login.
asio::awaitable<std::expected<SshTarget, std::string>> BoatService::set_up_ssh(const std::string& id) {
  auto prepare = [this]() -> std::expected<LocalSetUp, std::string> {
    // The folder must exist before the stat below, which reads its owner's user ID for choosing
    // the control directory.
    if (auto made = store::atomic::ensure_directory(ssh_folder_); !made) return std::unexpected(made.error().message());
    if (auto pair = key_pair_.ensure(); !pair) return std::unexpected(std::move(pair).error());
    struct stat folder {};
    if (::stat(ssh_folder_.c_str(), &folder) != 0) return std::unexpected("read SSH directory: " + base::last_os_error_text());
    auto control = control_directory(settings_.control_base, folder.st_uid);
    if (!control) return std::unexpected(std::move(control).error());
    auto key = base::fs::read_file(key_pair_.public_key());
    if (!key) return std::unexpected("read SSH public key: " + base::os_error_text(key.error()));
    return LocalSetUp{std::move(*control), std::string(base::text::trim_white_space(*key))};
  };
  auto local = co_await base::async::run_blocking(std::move(prepare));
  // There are two layers of failure: the outer one says the job did not complete, the inner one is
  // the error that prepare returned. Both must be checked before the value is used.
  if (!local) co_return std::unexpected(job_failure(local.error()));
  if (!*local) co_return std::unexpected(std::move(*local).error());

  nlohmann::json body = {{"key", (*local)->public_key}};
  // The answer to this call also carries the VM's host key and address, so nothing can be written
  // to disk before it arrives.
  auto registered = co_await call_api("POST", "/sandboxes/" + id + "/sshkey", std::move(body), std::nullopt);
  if (!registered) co_return std::unexpected(std::move(registered).error().message);
  // A control character in the key would add lines to the known-hosts file, trusting other keys.
  const auto host_key = base::text::trim_white_space(text_member(*registered, "hostKey").value_or(""));
  if (host_key.empty() || base::text::has_control_character(host_key)) {
    co_return std::unexpected(std::string("Boat returned no host key for the VM"));
  }
  const auto address = ssh_address(text_member(*registered, "sshEndpoint"), text_member(*registered, "machineIp"));
  if (!address) co_return std::unexpected(std::string("Boat returned no SSH address for the VM"));

  SshTarget target{.sandbox_id = id,
                   .alias = "boat-" + id,
                   .config_path = ssh_folder_ / (id + ".conf"),
                   .known_hosts_path = ssh_folder_ / (id + ".known_hosts"),
                   .address = joined(*address)};
  // The config refers to the known-hosts file by path, and that file is keyed by the same alias,
  // so alias and path must come from the one target.
  std::string config = render_ssh_config({.alias = target.alias,
                                          .host = address->host,
                                          .port = address->port,
                                          .user = settings_.login_user,
                                          .identity = key_pair_.private_key(),
                                          .known_hosts = target.known_hosts_path,
                                          .control_folder = (*local)->control_folder});
  // The job owns copies of all it writes. The known-hosts line is built here, while the
  // registration answer that host_key points into is still alive.
  auto write = [target, config = std::move(config),
                known_hosts = target.alias + " " + std::string(host_key) + "\n"]() -> std::expected<void, std::string> {
    // The host key goes first: if writing it fails, the config is left as it was, and no new
    // config refers to a host key that was not stored.
    auto hosts = store::atomic::write_atomic(target.known_hosts_path, known_hosts, ".known-hosts-", "", "write Boat host key");
    if (!hosts) return std::unexpected(hosts.error().message());
    auto written = store::atomic::write_atomic(target.config_path, config, ".ssh-config-", "", "write Boat SSH config");
    if (!written) return std::unexpected(written.error().message());
    return {};
  };
  auto written = co_await base::async::run_blocking(std::move(write));
  if (!written) co_return std::unexpected(job_failure(written.error()));
  if (!*written) co_return std::unexpected(std::move(*written).error());
  co_return target;
}

// Runs "true" on the VM over SSH until it exits with success. A refusal or a timeout is tried
// again, since a VM can be up before it accepts logins; other failures to run the command end the
// wait.
asio::awaitable<std::expected<void, std::string>> BoatService::prove_login(const SshTarget& target) {
  const auto deadline = Clock::now() + settings_.timings.login_deadline;
  for (;;) {
    // Built anew on each turn because running it moves the command away.
    auto command = remote_command(settings_, target, "true");
    auto attempt = [command = std::move(command), limit = settings_.timings.login_deadline]() mutable {
      return base::process::run(std::move(command), {.timeout = limit});
    };
    // Uses the pool for child processes, since an attempt can occupy its thread for as long as the
    // login deadline.
    auto ran = co_await base::async::run_blocking(base::async::child_process_pool(), std::move(attempt));
    if (!ran) co_return std::unexpected(job_failure(ran.error()));
    std::string refused;
    if (!*ran) {
      if ((*ran).error().kind != base::process::RunFailure::Kind::timed_out) {
        co_return std::unexpected("ssh: " + base::os_error_text((*ran).error().error));
      }
      refused = "timed out";
    } else if ((*ran)->status.success()) {
      co_return std::expected<void, std::string>{};
    } else {
      refused = trimmed_output((*ran)->err);
    }
    // The deadline decides only whether another attempt starts. With a deadline of 60 s and a
    // pause of 2 s, an attempt refused at 59 s is followed by a last one from 61 s that may run
    // until 121 s. The text reports the latest refusal.
    if (Clock::now() >= deadline) co_return std::unexpected(fmt::format("Boat VM {} did not accept SSH: {}", target.sandbox_id, refused));
    co_await base::async::sleep_for(settings_.timings.login_pause);
  }
}

}  // namespace relay::boat
