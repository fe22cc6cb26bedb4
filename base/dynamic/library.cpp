#include "base/dynamic/library.hpp"

#include <dlfcn.h>

namespace base::dynamic {

std::expected<Library, std::string> Library::open(const char* soname) {
  // RTLD_LOCAL: the library's symbols are reached through this handle alone, and stay out of the way of
  // any other copy a later module brings.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return std::unexpected("cannot load " + std::string(soname) + ": " + (reason != nullptr ? reason : "unknown reason"));
  }
  return Library(handle, soname);
}

std::expected<void*, std::string> Library::address(const char* name) const {
  ::dlerror();
  void* found = ::dlsym(handle_, name);
  if (found == nullptr) return std::unexpected(std::string(soname_) + " has no symbol " + name);
  return found;
}

}  // namespace base::dynamic
