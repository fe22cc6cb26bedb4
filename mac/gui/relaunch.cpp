/*
 * Replaces the running process through execv, with the executable's path as argv[0] and the given
 * arguments after it.
 */
#include "mac/gui/relaunch.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"

namespace mac::gui {

std::string relaunch(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::string program = executable.string();
  argv.push_back(program.data());
  // execv wants mutable, null-terminated strings; the pointers stay valid because copies is not
  // resized afterwards.
  std::vector<std::string> copies(arguments);
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return base::os_error_text(errno);
}

}  // namespace mac::gui
