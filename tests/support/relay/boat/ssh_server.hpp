#pragma once
// A real SSH server on 127.0.0.1 for the sandbox-VM tests, standing in for a VM: sshd with its own
// host key and configuration in a folder of the test, run as the account that runs the test, keys only.
// What it lacks to start (no sshd, no privilege-separation folder it may make) is thrown as the
// reason, so the test fails with it.
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/process/child.hpp"

namespace test_support::boat {

class SshServer {
 public:
  // `folder` holds the host key, the configuration, the log and authorized_keys.
  explicit SshServer(std::filesystem::path folder);
  // Ends sshd and every session it serves, so no shared client connection outlives the test.
  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  // The host's public key line, as the sandbox service hands it out.
  const std::string& host_key() const { return host_key_; }
  // Keys appended here may log in.
  std::filesystem::path authorized_keys() const { return folder_ / "authorized_keys"; }
  // What sshd wrote so far.
  std::string log() const;
  // The processes of the sessions now open (their commands included).
  std::size_t session_processes() const;
  // Those of them that run `program` (its file name, as the kernel keeps it).
  std::size_t sessions_running(const std::string& program) const;

  // The account that runs the test, the one logins go to.
  static std::string login_name();

 private:
  struct Log {
    mutable std::mutex lock;
    std::condition_variable changed;
    std::string text;
    bool ended = false;
  };
  // False when the port was taken meanwhile.
  bool start();

  std::filesystem::path folder_;
  std::shared_ptr<Log> log_;
  std::thread drainer_;
  std::uint16_t port_ = 0;
  std::string host_key_;
  std::optional<base::process::Child> sshd_;
};

}  // namespace test_support::boat
