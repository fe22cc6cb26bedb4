/*
 * Keeps an ed25519 key pair on disk by running ssh-keygen. ensure takes the smallest step that
 * yields a pair: leave both files alone, derive the public half from the private one, or generate
 * anew after moving an unusable private key out of the way. One mutex covers the whole of ensure,
 * and the steps that change files run only under it. run_keygen gives each run the same
 * environment, empty input, deadline and output limit.
 */
#include "relay/boat/key_pair.hpp"

#include <cstdio>
#include <utility>

#include "base/crypto/random.hpp"
#include "base/env/environment.hpp"
#include "base/os_error.hpp"
#include "base/process/run.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "store/atomic.hpp"

namespace relay::boat {

namespace {

// The error_code overload reports failure without throwing; a path that cannot be examined counts
// as absent.
bool regular_file(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

std::string trimmed_text(std::string_view bytes) {
  return std::string(base::text::trim_white_space(base::text::decode_utf8_lossy(bytes)));
}

constexpr std::size_t kOutputLimit = 64 * 1024;

}  // namespace

KeyPair::KeyPair(std::filesystem::path folder, std::filesystem::path keygen, std::chrono::milliseconds deadline)
    : folder_(std::move(folder)), keygen_(std::move(keygen)), deadline_(deadline) {}

std::expected<void, std::string> KeyPair::ensure() {
  const std::lock_guard one_at_a_time(lock_);
  // A public key alone is not enough: without the private one, control falls through to generate.
  const bool have_private = regular_file(private_key());
  if (have_private && regular_file(public_key())) return {};
  // ssh-keygen would ask before overwriting the private key, and with no one to answer refuse.
  if (have_private) {
    // An error means the public key could not be written and ends here, true means the pair is
    // whole, and false leads on to setting the private key aside.
    const auto rebuilt = rebuild_public_key();
    if (!rebuilt) return std::unexpected(rebuilt.error());
    if (*rebuilt) return {};
    // rename replaces an existing target silently, so the random suffix protects a key set aside
    // earlier.
    const auto suffix = base::crypto::random_hex(8);
    if (!suffix) return std::unexpected("ssh-keygen: " + base::os_error_text(suffix.error()));
    const auto aside = folder_ / ("id_ed25519.unusable-" + *suffix);
    if (std::rename(private_key().c_str(), aside.c_str()) != 0) {
      return std::unexpected("ssh-keygen: set aside " + private_key().string() + ": " + base::last_os_error_text());
    }
  }
  return generate();
}

// Standard input stays empty: a question ssh-keygen asks is answered by its failing at once.
std::expected<base::process::RunOutput, base::process::RunFailure> KeyPair::run_keygen(std::vector<std::string> arguments) const {
  base::process::Command command;
  command.program = keygen_;
  command.arguments = std::move(arguments);
  command.environment = base::env::current_environment();
  command.stdin_stream = base::process::Redirect::null();
  return base::process::run(std::move(command), {.timeout = deadline_, .output = kOutputLimit});
}

std::expected<bool, std::string> KeyPair::rebuild_public_key() {
  const auto ran = run_keygen({"-y", "-f", private_key().string()});
  // A run that cannot start, times out, exits with failure or prints nothing counts alike as a key
  // that gives no public half.
  if (!ran || !ran->status.success() || trimmed_text(ran->out).empty()) return false;
  const auto written = store::atomic::write_atomic(public_key(), trimmed_text(ran->out) + "\n", ".id_ed25519-", ".pub",
                                                   "write SSH public key");
  if (!written) return std::unexpected(written.error().message());
  return true;
}

std::expected<void, std::string> KeyPair::generate() {
  const auto ran = run_keygen({"-q", "-t", "ed25519", "-N", "", "-C", "pelorin-sh", "-f", private_key().string()});
  if (!ran) {
    // A time-out gets its own words; other failures are described by their system error.
    if (ran.error().kind == base::process::RunFailure::Kind::timed_out) return std::unexpected("ssh-keygen: timed out");
    return std::unexpected("ssh-keygen: " + base::os_error_text(ran.error().error));
  }
  if (!ran->status.success()) return std::unexpected("ssh-keygen: " + trimmed_text(ran->err));
  return {};
}

}  // namespace relay::boat
