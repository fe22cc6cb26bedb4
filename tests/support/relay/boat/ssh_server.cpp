/*
 * Runs a real sshd on a loopback port for one test, with its keys, configuration and account files
 * in a folder the test names. The constructor makes the host key and an empty authorized-keys
 * file, then tries ports until sshd reports that it listens. A thread drains sshd's stderr into a
 * log shared under a mutex; start-up waits on that log, and errors quote it. Session counts and
 * the final clean-up both find sshd's processes by walking the parent links in /proc, so they need
 * sshd itself to be still running.
 */
#include "tests/support/relay/boat/ssh_server.hpp"

#include <arpa/inet.h>
#include <glob.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "base/process/run.hpp"
#include "tests/support/base/patience.hpp"

namespace fs = std::filesystem;

namespace test_support::boat {

namespace {

// A file that cannot be opened gives an empty text instead of an error. The /proc readers below
// count on this, since a process may end between being listed and being read.
std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("sshd: cannot write " + path.string());
}

// A variable that is set but empty counts as unset.
std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// Debian's sshd, or the one the set-up script takes out of its package into the data home.
fs::path sshd_program() {
  std::vector<fs::path> candidates = {"/usr/sbin/sshd"};
  const passwd* account = ::getpwuid(::geteuid());
  // HOME may be unset or point elsewhere in a test, so the home from the passwd entry is tried
  // too. When XDG_DATA_HOME is set it decides the folder for both.
  for (const std::string& home : {env_or("HOME", ""), std::string(account != nullptr ? account->pw_dir : "")}) {
    if (home.empty()) continue;
    candidates.push_back(fs::path(env_or("XDG_DATA_HOME", home + "/.local/share")) / "pelorin-sshd/usr/sbin/sshd");
  }
  for (const auto& candidate : candidates) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error("sshd: no sshd at /usr/sbin/sshd or under the data home's pelorin-sshd; run scripts/setup");
}

std::string run_checked(const fs::path& program, std::vector<std::string> arguments) {
  base::process::Command command;
  command.program = program;
  command.arguments = std::move(arguments);
  command.environment = {{"PATH", "/usr/bin:/bin"}};
  const auto ran = base::process::run(std::move(command));
  if (!ran || !ran->status.success()) {
    throw std::runtime_error("sshd: " + program.string() + " failed: " + (ran ? ran->err : std::string("did not run")));
  }
  return ran->out;
}

// Binding to port 0 lets the kernel choose, and getsockname tells which port it chose. The socket
// is closed again, so another process can take the port before sshd binds it; start() reports that
// case and the constructor tries anew.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (fd >= 0) ::close(fd);
  if (!bound) throw std::runtime_error(std::string("sshd: no free port: ") + std::strerror(errno));
  return ntohs(address.sin_port);
}

// sshd run by root drops privileges before logging in to an account it looked up as "sshd". Where the
// machine has no such account, the NSS wrapper library lends it one from files of the test, so nothing
// on the machine changes.
std::vector<std::pair<std::string, std::string>> account_lookup(const fs::path& folder) {
  // Nothing is added to sshd's environment when the test is not root or the machine already has
  // the account.
  if (::geteuid() != 0 || ::getpwnam("sshd") != nullptr) return {};
  glob_t found{};
  const bool present = ::glob("/usr/lib/*/libnss_wrapper.so", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  // Copied into a string because globfree releases the matched paths.
  const std::string library = present ? found.gl_pathv[0] : "";
  ::globfree(&found);
  if (!present) {
    throw std::runtime_error("sshd: run as root it needs an account \"sshd\"; without one the NSS wrapper "
                             "(libnss-wrapper) lends it, and neither is here: run scripts/setup");
  }
  const passwd* account = ::getpwuid(::geteuid());
  if (account == nullptr) throw std::runtime_error("sshd: the account of this test has no passwd entry");
  // The wrapper answers lookups from this file instead of the system's, so the test's own account
  // must be listed beside "sshd", or sshd would not find the user who logs in.
  write_text(folder / "passwd", std::string(account->pw_name) + ":x:" + std::to_string(account->pw_uid) + ":" + std::to_string(account->pw_gid) + ":" + account->pw_name + ":" + account->pw_dir +
                                    ":" + account->pw_shell + "\nsshd:x:65534:65534:sshd:/run/sshd:/usr/sbin/nologin\n");
  const group* own = ::getgrgid(account->pw_gid);
  write_text(folder / "group", std::string(own != nullptr ? own->gr_name : account->pw_name) + ":x:" +
                                   std::to_string(account->pw_gid) + ":\nnogroup:x:65534:\n");
  return {{"LD_PRELOAD", library}, {"NSS_WRAPPER_PASSWD", (folder / "passwd").string()},
          {"NSS_WRAPPER_GROUP", (folder / "group").string()}};
}

// Where a root sshd confines its unprivileged half; made when missing, as the system's service would.
void privilege_separation_folder() {
  if (::geteuid() != 0) return;
  // An existing folder is fine, also when another test makes it at the same moment.
  if (::mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) {
    throw std::runtime_error(std::string("sshd: cannot make its privilege-separation folder /run/sshd: ") + std::strerror(errno));
  }
}

// Every process below `root`, by parent links.
std::vector<pid_t> descendants(pid_t root) {
  // Takes one snapshot of parent and child pids, then walks it from the root. The root itself is
  // not in the result, and processes started after the snapshot are missed.
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = text_of(entry.path() / "stat");
    // The program name stands in parentheses and may itself contain spaces or a closing
    // parenthesis, so the last one is sought. In "42 (a) b) S 7" what follows it is "S 7": state
    // S, parent 7.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    children.emplace(parent, std::stoi(name));
  }
  std::vector<pid_t> found;
  std::vector<pid_t> pending = {root};
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    for (auto [it, end] = children.equal_range(pid); it != end; ++it) {
      found.push_back(it->second);
      pending.push_back(it->second);
    }
  }
  return found;
}

}  // namespace

// The name clients log in with: the account the test runs under, which is also the one sshd is
// started as.
std::string SshServer::login_name() {
  const passwd* account = ::getpwuid(::geteuid());
  if (account == nullptr) throw std::runtime_error("sshd: the account of this test has no passwd entry");
  return account->pw_name;
}

SshServer::SshServer(fs::path folder) : folder_(std::move(folder)) {
  fs::create_directories(folder_);
  const auto key = folder_ / "host_ed25519";
  // The empty passphrase lets sshd load the key unattended. ssh-keygen asks before overwriting a
  // key, so the folder should not already hold one.
  run_checked("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "test-host", "-f", key.string()});
  // The public key file ends in a newline, which is trimmed so that the key can be put into a
  // known-hosts line or a JSON answer as it is.
  host_key_ = text_of(key.string() + ".pub");
  while (!host_key_.empty() && (host_key_.back() == '\n' || host_key_.back() == '\r')) host_key_.pop_back();
  write_text(authorized_keys(), "");
  ::chmod(authorized_keys().c_str(), 0600);
  privilege_separation_folder();
  // Only a port taken in the meantime leads to another try; other failures throw out of start() at
  // once.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (start()) return;
  }
  throw std::runtime_error("sshd: found no free port in five tries:\n" + log());
}

// Returns true once sshd listens and false when its port was taken; anything else throws. Each try
// picks a new port, so the configuration is written again.
bool SshServer::start() {
  port_ = free_port();
  write_text(folder_ / "sshd_config",
             "ListenAddress 127.0.0.1:" + std::to_string(port_) + "\n"
             "HostKey " + (folder_ / "host_ed25519").string() + "\n"
             "AuthorizedKeysFile " + authorized_keys().string() + "\n"
             "PasswordAuthentication no\n"
             "KbdInteractiveAuthentication no\n"
             "PermitRootLogin prohibit-password\n"
             "UsePAM no\n"
             // The test's folders lie under the shared temporary folder, which sshd's ownership checks refuse.
             "StrictModes no\n"
             "PidFile none\n"
             "MaxStartups 100\n"
             "MaxSessions 100\n");
  base::process::Command command;
  command.program = sshd_program();
  // -D keeps sshd in the foreground, so the spawned pid stays the parent of its sessions; -e sends
  // its log to stderr, where the pipe picks it up.
  command.arguments = {"-D", "-e", "-f", (folder_ / "sshd_config").string()};
  command.environment = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}};
  for (auto& variable : account_lookup(folder_)) command.environment.push_back(std::move(variable));
  command.own_process_group = true;
  command.stderr_stream = base::process::Redirect::pipe();
  auto child = base::process::spawn(command);
  if (!child) throw std::runtime_error("sshd: cannot start " + command.program.string() + ": " + child.error().message());

  // A new log for each try, so that messages of a failed one are not taken for this one's.
  log_ = std::make_shared<Log>();
  // Reads for as long as anything holds the pipe open, not just during start-up: a full pipe would
  // block sshd in the middle of a log line. The thread owns the descriptor and shares the log, so
  // it does not touch the server object.
  drainer_ = std::thread([log = log_, fd = child->stderr_pipe().release()] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      const std::lock_guard hold(log->lock);
      // End of file and a read error are treated alike, and waking the waiter here lets start()
      // fail at once when sshd exits early instead of waiting out the limit.
      if (n <= 0) {
        log->ended = true;
        log->changed.notify_all();
        break;
      }
      log->text.append(buffer, static_cast<std::size_t>(n));
      log->changed.notify_all();
    }
    ::close(fd);
  });
  sshd_.emplace(std::move(*child));

  std::unique_lock hold(log_->lock);
  const bool settled = log_->changed.wait_for(hold, patient(std::chrono::seconds(20)), [this] {
    return log_->ended || log_->text.find("Server listening on") != std::string::npos;
  });
  const std::string text = log_->text;
  // An sshd that announced its port and then exited does not count as listening, nor does one that
  // said nothing within the limit.
  const bool listening = settled && !log_->ended;
  hold.unlock();
  if (listening) return true;
  // The process is let go before the join, because the drainer returns only when the pipe's
  // writing end is closed.
  sshd_.reset();
  drainer_.join();
  if (text.find("Address already in use") != std::string::npos) return false;
  throw std::runtime_error("sshd did not start:\n" + text);
}

SshServer::~SshServer() {
  if (sshd_) {
    // The sessions are killed while sshd still lives: once it is gone its children get another
    // parent and can no longer be found from its pid. A survivor could also hold the stderr pipe
    // open and keep the join below waiting.
    for (const pid_t pid : descendants(sshd_->pid())) ::kill(pid, SIGKILL);
    sshd_.reset();
  }
  if (drainer_.joinable()) drainer_.join();
}

std::string SshServer::log() const {
  if (!log_) return {};
  const std::lock_guard hold(log_->lock);
  return log_->text;
}

// Counts processes, not logins: one session may have several, such as sshd's own per-connection
// process and the shell under it.
std::size_t SshServer::session_processes() const { return sshd_ ? descendants(sshd_->pid()).size() : 0; }

std::size_t SshServer::sessions_running(const std::string& program) const {
  if (!sshd_) return 0;
  std::size_t found = 0;
  for (const pid_t pid : descendants(sshd_->pid())) {
    // The kernel keeps at most 15 characters of a name here and ends it with a newline, so a
    // longer `program` never matches. A process that has just ended reads as an empty name.
    std::string name = text_of("/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    if (name == program) ++found;
  }
  return found;
}

}  // namespace test_support::boat
