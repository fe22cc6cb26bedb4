#include "tests/support/relay/fake_xcrun.hpp"

#include <utility>

#include "tests/support/base/files.hpp"

namespace test_support::relay {

// Written once, before the test runs anything: a script still open for writing in another thread's
// fork could not be run ("text file busy"). Each answer then only changes the files it reads.
FakeXcrun::FakeXcrun(std::filesystem::path folder) : folder_(std::move(folder)), script_(folder_ / "xcrun") {
  lists(R"({"devices":{}})");
  // The folder is the test's own temporary one, so single quotes are quoting enough.
  const std::string folder_text = folder_.string();
  write_text(script_,
             "#!/bin/sh\n"
             "if [ \"$*\" != 'simctl list devices -j' ]; then echo \"unexpected: $*\" >&2; exit 64; fi\n"
             "cat '" + folder_text + "/xcrun.out'\n"
             "cat '" + folder_text + "/xcrun.err' >&2\n"
             "exit \"$(cat '" + folder_text + "/xcrun.status')\"\n",
             0755);
}

void FakeXcrun::lists(const std::string& text) const { answer(text, "", 0); }

void FakeXcrun::fails(const std::string& error) const { answer("", error, 1); }

void FakeXcrun::answer(const std::string& out, const std::string& err, int status) const {
  write_text(folder_ / "xcrun.out", out);
  write_text(folder_ / "xcrun.err", err);
  write_text(folder_ / "xcrun.status", std::to_string(status));
}

}  // namespace test_support::relay
