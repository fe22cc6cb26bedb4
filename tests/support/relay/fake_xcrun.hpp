#pragma once
// A stand-in for the simulator tool: a script that answers "simctl list devices -j" as the test says,
// and refuses any other command line.
#include <filesystem>
#include <string>

namespace test_support::relay {

class FakeXcrun {
 public:
  // The script and its answers live in `folder`, which must exist.
  explicit FakeXcrun(std::filesystem::path folder);

  const std::filesystem::path& path() const { return script_; }

  // Prints `text` and succeeds.
  void lists(const std::string& text) const;
  // Writes `error` on standard error and exits with 1.
  void fails(const std::string& error) const;

 private:
  void answer(const std::string& out, const std::string& err, int status) const;

  std::filesystem::path folder_;
  std::filesystem::path script_;
};

}  // namespace test_support::relay
