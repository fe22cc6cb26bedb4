#pragma once
// Header fields in the order they came or were added. Names compare case-insensitively (ASCII), as
// HTTP header names do; values are kept byte for byte.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::http {

struct HeaderField {
  std::string name;
  std::string value;
};

class Headers {
 public:
  // The first field of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  void add(std::string name, std::string value);
  // Replaces every field of that name by one field.
  void set(std::string name, std::string value);
  void remove(std::string_view name);

  const std::vector<HeaderField>& fields() const { return fields_; }

 private:
  std::vector<HeaderField> fields_;
};

}  // namespace base::http
