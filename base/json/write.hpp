#pragma once
// Writing JSON text without exceptions: text that is not valid UTF-8 is written with U+FFFD in
// place of each invalid piece instead of making the writer throw.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace base::json {

// Compact: no white space between tokens. Objects of nlohmann::json come out sorted by key,
// those of ordered_json in the order their members were added.
std::string dump(const nlohmann::json& value);
std::string dump(const nlohmann::ordered_json& value);

// Indented by two spaces, one member or element a line: the form of stored files.
std::string dump_indented(const nlohmann::json& value);
std::string dump_indented(const nlohmann::ordered_json& value);

// The JSON string literal of a text, quotes included.
std::string quote(std::string_view text);

}  // namespace base::json
