#include "app/entry/desktop_module.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/lib/module_entry.hpp"
#include "base/os_error.hpp"

// The module's bytes, placed in the executable's read-only data by the build.
extern "C" const char pelorin_desktop_module_start[];
extern "C" const char pelorin_desktop_module_end[];

namespace app::entry {
namespace {

[[noreturn]] void fail(const std::string& reason) {
  std::fprintf(stderr, "error while building pelorin sh: cannot load the desktop module: %s\n", reason.c_str());
  std::exit(lib::kStartFailureStatus);
}

bool write_all(int file, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(file, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

void run_desktop_module(int argc, char** argv) {
  const int file = ::memfd_create("pelorin-desktop", MFD_CLOEXEC);
  if (file < 0) fail(base::last_os_error_text());
  const auto size = static_cast<std::size_t>(pelorin_desktop_module_end - pelorin_desktop_module_start);
  if (!write_all(file, pelorin_desktop_module_start, size)) fail(base::last_os_error_text());
  // The loader maps the file by name; once mapped, the descriptor is no longer needed.
  void* module = ::dlopen(("/proc/self/fd/" + std::to_string(file)).c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(file);
  if (module == nullptr) fail(::dlerror());
  auto* entry = reinterpret_cast<lib::DesktopEntry*>(::dlsym(module, lib::kDesktopEntryName));
  if (entry == nullptr) fail(::dlerror());
  entry(argc, argv);
  std::abort();  // the entry never returns
}

}  // namespace app::entry
