#pragma once
// The X server of the test process: the toolkit opens its display once per process, so every test of
// a process draws on the same server, which lives until the process ends.
namespace shell_test {

class XServer {
 public:
  XServer();
};

}  // namespace shell_test
