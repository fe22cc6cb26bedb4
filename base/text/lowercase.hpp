#pragma once
// Unicode lower-casing, for sorting names the way a person reads them.
#include <string>
#include <string_view>

namespace base::text {

// The text with every character lower-cased by the Unicode case mappings (U+0130 becomes "i" with a
// combining dot above, as the full mapping has it). Bytes that are not valid UTF-8 become U+FFFD.
std::string lowercase(std::string_view text);

}  // namespace base::text
