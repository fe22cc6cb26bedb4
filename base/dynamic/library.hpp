#pragma once
// A shared library opened at its first use, by soname, so that a role that never calls it does not load
// it, with its own dependencies and their constructors, at every start. A library once opened stays open
// for the life of the process, since the function pointers taken from it must stay valid.
#include <expected>
#include <string>

namespace base::dynamic {

class Library {
 public:
  // Opened, or "cannot load libX.so.N: <the loader's reason>".
  static std::expected<Library, std::string> open(const char* soname);

  // Points `function` at the library's symbol `name` (looked for in the library and in what it loads),
  // or answers "libX.so.N has no symbol name".
  template <class Function>
  std::expected<void, std::string> bind(Function*& function, const char* name) const {
    auto found = address(name);
    if (!found) return std::unexpected(std::move(found.error()));
    function = reinterpret_cast<Function*>(*found);
    return {};
  }

 private:
  Library(void* handle, const char* soname) : handle_(handle), soname_(soname) {}
  std::expected<void*, std::string> address(const char* name) const;

  void* handle_;
  const char* soname_;
};

}  // namespace base::dynamic
