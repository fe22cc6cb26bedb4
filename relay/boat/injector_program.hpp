#pragma once
// The input injector that runs on a VM under python3: the text of injector.py beside this header,
// embedded when the relay is built.
#include <string_view>

namespace relay::boat {

extern const std::string_view kInjectorProgram;

}  // namespace relay::boat
