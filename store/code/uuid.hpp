#pragma once
// Random version-4 UUIDs (16 bytes from the system's entropy source, version and variant bits set) in
// their hyphenated form of 36 characters.
#include <expected>
#include <string>
#include <system_error>

namespace store::code {

std::expected<std::string, std::error_code> random_uuid();

}  // namespace store::code
