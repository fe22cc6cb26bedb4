#pragma once
// The provider id offered for a model server's models: a short slug of its host name.
#include <string>
#include <string_view>

namespace pi::models {

inline constexpr std::size_t kProviderIdMaxLength = 48;

// Never empty, at most 48 characters of a-z, 0-9 and "-"; "local-model" when nothing is left of
// the host, and "model-" in front when it would start with a digit.
std::string suggested_provider_id(std::string_view base_url);

}  // namespace pi::models
