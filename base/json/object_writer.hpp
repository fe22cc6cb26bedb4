#pragma once
// Writes one JSON object as compact text with its members in the order they are added: the form of
// a record written straight from its declared members, each with its own omission rule.
//
//   base::json::ObjectWriter out;
//   out.string("id", meta.id);
//   if (meta.busy) out.boolean("busy", true);
//   std::string text = std::move(out).finish();
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace base::json {

class ObjectWriter {
 public:
  ObjectWriter& string(std::string_view key, std::string_view value);
  ObjectWriter& boolean(std::string_view key, bool value);
  ObjectWriter& integer(std::string_view key, std::int64_t value);
  ObjectWriter& unsigned_integer(std::string_view key, std::uint64_t value);
  ObjectWriter& value(std::string_view key, const nlohmann::json& value);
  // A value that is already JSON text, copied byte for byte.
  ObjectWriter& raw(std::string_view key, std::string_view json_text);

  std::string finish() &&;

 private:
  std::string& member(std::string_view key);

  std::string text_ = "{";
};

}  // namespace base::json
