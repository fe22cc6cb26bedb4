// The browser's keeper as the product runs it, for tests that launch a browser from a test executable
// (whose own /proc/self/exe has no keeper role):
//   browser_keeper --browser-keeper SOCKET BROWSER [ARGUMENT ...]
#include <csignal>
#include <string>
#include <vector>

#include "relay/browser/keeper/run.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc < 2 || argv[1] != relay::browser::keeper::kRole) return 2;
  const std::vector<std::string> arguments(argv + 2, argv + argc);
  return relay::browser::keeper::run(arguments);
}
