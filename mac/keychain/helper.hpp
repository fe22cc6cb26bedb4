#pragma once
// The Keychain helper: the executable started with the single argument "--keychain". It checks that
// its parent is this same executable, reads one request from standard input, performs it and writes
// one answer to standard output, and nothing else: it runs before logging is set up.
namespace mac::keychain {

// The whole work of the helper role; the process then ends with status 0, whatever the answer.
void run_helper();

}  // namespace mac::keychain
