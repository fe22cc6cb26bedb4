#pragma once
// Random version 4 UUIDs from the operating system's entropy source.
#include <expected>
#include <system_error>

#include "base/text/uuid.hpp"

namespace base::crypto {

std::expected<base::text::Uuid, std::error_code> random_uuid_v4();

}  // namespace base::crypto
