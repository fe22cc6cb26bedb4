#pragma once
// The relay's way to the Mac's window features (window references, previews, captures). The desktop
// side implements it; the relay holds it only when the coding service was started with one.
#include <memory>

namespace relay::windows {

class WindowService {
 public:
  virtual ~WindowService() = default;
};

using SharedWindowService = std::shared_ptr<WindowService>;

}  // namespace relay::windows
