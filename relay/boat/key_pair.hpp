#pragma once
// This user's one SSH key pair for every VM, id_ed25519 and id_ed25519.pub in the SSH folder, made
// by ssh-keygen when it is missing.
#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/process/run.hpp"

namespace relay::boat {

class KeyPair {
 public:
  KeyPair(std::filesystem::path folder, std::filesystem::path keygen, std::chrono::milliseconds deadline);

  std::filesystem::path private_key() const { return folder_ / "id_ed25519"; }
  std::filesystem::path public_key() const { return folder_ / "id_ed25519.pub"; }

  // Keeps a whole pair. A private key without its public half gets the half rebuilt from it; one
  // that cannot be read is set aside beside it and a new pair made. Runs one at a time, so two
  // VMs set up at once make one pair. Blocks on ssh-keygen; errors read "ssh-keygen: ...".
  std::expected<void, std::string> ensure();

 private:
  std::expected<base::process::RunOutput, base::process::RunFailure> run_keygen(std::vector<std::string> arguments) const;
  // False when the private key cannot be read.
  std::expected<bool, std::string> rebuild_public_key();
  std::expected<void, std::string> generate();

  const std::filesystem::path folder_;
  const std::filesystem::path keygen_;
  const std::chrono::milliseconds deadline_;
  std::mutex lock_;
};

}  // namespace relay::boat
