// A process that keeps SIGTERM pending instead of dying of it, so that a test can see whether it was
// sent one (/proc/<pid>/status, "ShdPnd"). It writes its pid to the file named by its first argument
// and then waits to be killed; every other argument is ignored, so it can stand in for a browser that
// never opens its DevTools port.
//   signal_holder PID_FILE [ARGUMENT ...]
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, nullptr);
  if (argc < 2) {
    std::fprintf(stderr, "usage: signal_holder PID_FILE [ARGUMENT ...]\n");
    return 2;
  }
  {
    std::ofstream pid_file(std::string(argv[1]) + ".part");
    pid_file << ::getpid() << "\n";
  }
  // Whole or not at all, for a test that polls for the file.
  std::rename((std::string(argv[1]) + ".part").c_str(), argv[1]);
  for (;;) ::pause();
}
