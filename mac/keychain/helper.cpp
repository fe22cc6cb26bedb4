/*
 * Runs the helper's one exchange: check the parent, take the request from standard input, perform
 * it on the items of the place that its own environment selects, and write the encoded answer to
 * standard output. A refusal at one of these steps becomes an error Answer and travels the same
 * way as a result. No state is kept between the steps.
 */
#include "mac/keychain/helper.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/env/environment.hpp"
#include "base/process/pipe_write.hpp"
#include "mac/keychain/answer.hpp"
#include "mac/keychain/operation.hpp"
#include "mac/keychain/parent_check.hpp"
#include "mac/keychain/place.hpp"
#include "mac/keychain/request.hpp"

namespace mac::keychain {
namespace {

// The folder the build puts test executables in. Test builds keep away from the user's own items
// unless the test opts in, and then it names a place of its own.
constexpr std::string_view kTestBuildFolder = "tests";

// Ends at end of file, so the parent must close its end before the helper goes on. An interrupted
// read is retried; another error ends the text where it stands.
std::string read_standard_input() {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// An executable at /build/tests/store has the parent folder name tests and is refused unless the
// variable is exactly 1; a link that cannot be read does not refuse.
bool refused_as_test_build() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || executable.parent_path().filename() != kTestBuildFolder) return false;
  const char* opted_in = std::getenv("PELORIN_KEYCHAIN_TEST");
  return opted_in == nullptr || std::string_view(opted_in) != "1";
}

Answer serve() {
  if (!started_by_same_executable()) return std::unexpected("The Keychain helper can only be started by pelorin sh.");
  const auto request = parse_request(read_standard_input());
  if (!request) return std::unexpected("Invalid Keychain request");
  if (refused_as_test_build()) return std::unexpected("Refusing to use the login Keychain from a test binary.");
  const auto items = open_items(choose_place(base::env::current_environment()));
  return perform(*items, *request);
}

}  // namespace

void run_helper() { base::process::write_to_pipe(STDOUT_FILENO, encode(serve())); }

}  // namespace mac::keychain
