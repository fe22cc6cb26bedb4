#pragma once
// Opens an address with the desktop's default handler (the browser, the mail program), as the user's
// desktop chooses it: a program of the freedesktop kind, `xdg-open` unless set otherwise, started
// detached with the address as its one argument.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace mac::gui {

struct OpenerSettings {
  std::filesystem::path program = "xdg-open";
};

class Opener {
 public:
  virtual ~Opener() = default;
  // Fails when the program could not be started.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
};

std::shared_ptr<Opener> system_opener(OpenerSettings settings = {});

}  // namespace mac::gui
