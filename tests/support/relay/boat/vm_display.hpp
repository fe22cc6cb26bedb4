#pragma once
// The desktop of the VM stand-in: Xvfb on display :0 at 1920x1080, where the desktop stream's ffmpeg
// and the input injector's xdotool find it, as on a sandbox VM. Tests of this kit take the display one
// at a time; a display :0 of anyone else is left alone, and the test skips.
#include <optional>
#include <string>

#include "base/fs/unique_fd.hpp"
#include "base/process/child.hpp"

namespace test_support::boat {

class VmDisplay {
 public:
  // Waits until no other test of the kit holds the display, then starts Xvfb unless display :0 is
  // someone else's. Throws with the reason when Xvfb does not come up or a program the VM must offer
  // is missing.
  VmDisplay();
  ~VmDisplay();  // ends Xvfb
  VmDisplay(const VmDisplay&) = delete;
  VmDisplay& operator=(const VmDisplay&) = delete;

  // Why there is no display to use (":0 is taken"), for the test to skip with.
  const std::optional<std::string>& unavailable() const { return unavailable_; }
  // "x:<x> y:<y>" of the pointer, as xdotool reports it.
  std::string pointer() const;

 private:
  base::fs::UniqueFd turn_;  // the kit's lock on the display, held for the object's life
  std::optional<std::string> unavailable_;
  std::optional<base::process::Child> xvfb_;
};

}  // namespace test_support::boat
