/*
 * Keeps the fields in one vector and finds them by a linear scan that ignores ASCII case. Lookups
 * return views into the stored values, which hold only until the fields are changed or destroyed.
 */
#include "base/http/headers.hpp"

#include <algorithm>
#include <utility>

namespace base::http {

namespace {
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}
}  // namespace

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& field : fields_)
    if (same_name(field.name, name)) return field.value;
  return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& field : fields_)
    if (same_name(field.name, name)) values.push_back(field.value);
  return values;
}

void Headers::add(std::string name, std::string value) { fields_.push_back({std::move(name), std::move(value)}); }

void Headers::set(std::string name, std::string value) {
  // Removal comes first because it would otherwise delete the new field too. The new field lands
  // at the end, not in the old one's place.
  remove(name);
  add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const HeaderField& field) { return same_name(field.name, name); });
}

}  // namespace base::http
