#pragma once
// The form of a sandbox's id at the sandbox service: "bx_" and lowercase letters and digits, 4 to 64
// bytes. Only ids of this form go into a request path or a file name.
#include <string_view>

namespace relay::boat {

bool valid_sandbox_id(std::string_view id);

}  // namespace relay::boat
