// The system opener: the desktop's handler program, started detached with the address alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mac/gui/opener.hpp"
#include "tests/support/base/fake_tool.hpp"
#include "tests/support/base/temp_dir.hpp"

namespace {

// What a writer puts into the pipe, once it has closed it (ten seconds at most).
std::string read_pipe(const std::filesystem::path& path) {
  // A plain open for reading would block until a writer opens the pipe; with O_NONBLOCK it returns
  // at once.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return "cannot open the pipe";
  std::string text;
  // A read of 0 can mean that no writer has come yet or that the last one has closed. Only after
  // some bytes have arrived does it mean the end.
  bool writer_seen = false;
  for (;;) {
    pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&readable, 1, 10'000) <= 0) break;
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      writer_seen = true;
      text.append(buffer, std::size_t(got));
    } else if (got == 0 && writer_seen) {
      break;
    }
  }
  ::close(fd);
  return text;
}

TEST(SystemOpener, StartsTheHandlerWithTheAddressAsItsOneArgument) {
  test_support::TempDir dir;
  const auto arguments = dir / "arguments";
  // The pipe must exist before the handler starts, so that the tool writes into it and the reader
  // can wait for the detached process.
  ASSERT_EQ(::mkfifo(arguments.c_str(), 0600), 0);
  const auto handler = test_support::write_printing_tool(dir / "xdg-open", "", arguments);
  const auto opener = mac::gui::system_opener({.program = handler});
  ASSERT_TRUE(opener->open_url("https://example.test/a b?c=1&d"));
  // The space, "?" and "&" arrive untouched on a single line, so no shell has split or interpreted
  // the address.
  EXPECT_EQ(read_pipe(arguments), "https://example.test/a b?c=1&d\n");
}

TEST(SystemOpener, AHandlerThatCannotStartIsTheFailure) {
  test_support::TempDir dir;
  const auto opener = mac::gui::system_opener({.program = dir / "missing"});
  const auto opened = opener->open_url("mailto:a@example.test");
  ASSERT_FALSE(opened);
  // A program that cannot be started is reported by `open_url` itself, with the system's reason
  // (ENOENT, 2).
  EXPECT_EQ(opened.error(), "could not open mailto:a@example.test: No such file or directory (os error 2)");
}

}  // namespace
