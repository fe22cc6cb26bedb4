/*
 * Maps methods to names and back through one table, whose order also fixes the order of the allow
 * text. Method::other has no entry, so unknown names become it and its own name is empty.
 */
#include "base/http/method.hpp"

#include <array>
#include <utility>

namespace base::http {

namespace {
constexpr std::array<std::pair<Method, std::string_view>, 7> kNames{{
    {Method::get, "GET"},
    {Method::head, "HEAD"},
    {Method::post, "POST"},
    {Method::put, "PUT"},
    {Method::delete_, "DELETE"},
    {Method::patch, "PATCH"},
    {Method::options, "OPTIONS"},
}};
}  // namespace

std::string_view method_name(Method method) {
  for (const auto& [known, name] : kNames)
    if (known == method) return name;
  return {};
}

Method method_from_name(std::string_view name) {
  for (const auto& [known, known_name] : kNames)
    if (known_name == name) return known;
  return Method::other;
}

// A set of post and get gives "GET, POST".
std::string MethodSet::allow_text() const {
  std::string text;
  for (const auto& [method, name] : kNames) {
    if (!contains(method)) continue;
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

}  // namespace base::http
