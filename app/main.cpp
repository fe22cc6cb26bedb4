#include <csignal>

#include "app/entry/run.hpp"

int main(int argc, char** argv) {
  // A write to a closed pipe or socket then fails with an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  return app::entry::run(argc, argv);
}
