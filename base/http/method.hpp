#pragma once
// Request methods, and the set of them that one route answers.
#include <cstdint>
#include <string>
#include <string_view>

namespace base::http {

enum class Method : std::uint8_t { get, head, post, put, delete_, patch, options, other };

// The method's name as written on the wire ("GET", "DELETE", ...); "other" has no name of its own.
std::string_view method_name(Method method);

// Exact and case-sensitive, as methods are: "get" is another method than "GET".
Method method_from_name(std::string_view name);

class MethodSet {
 public:
  constexpr MethodSet() = default;
  constexpr MethodSet(Method method) : bits_(bit(method)) {}  // NOLINT: a method is a set of one

  // Every method, those without a name of their own included.
  static constexpr MethodSet any() {
    MethodSet set;
    set.bits_ = 0xff;
    return set;
  }
  constexpr MethodSet operator|(MethodSet other) const {
    MethodSet set;
    set.bits_ = bits_ | other.bits_;
    return set;
  }
  constexpr bool contains(Method method) const { return (bits_ & bit(method)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }

  // The named methods of the set, as an "allow" header lists them: "GET, HEAD, POST".
  std::string allow_text() const;

 private:
  static constexpr std::uint8_t bit(Method method) { return std::uint8_t(1u << static_cast<unsigned>(method)); }
  std::uint8_t bits_ = 0;
};

constexpr MethodSet operator|(Method a, Method b) { return MethodSet(a) | MethodSet(b); }

}  // namespace base::http
