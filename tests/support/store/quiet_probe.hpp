#pragma once
// A process probe that finds nothing: for relay states in tests that must not look at this machine's
// processes.
#include <set>
#include <string>

#include "store/processes.hpp"

namespace test_support {

class QuietProbe : public store::ProcessProbe {
 public:
  std::string describe() const override { return "quiet probe"; }
  store::ProcessSnapshot probe() override { return {}; }
  std::set<std::string> containers() override { return {}; }
};

}  // namespace test_support
