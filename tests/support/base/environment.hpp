#pragma once
// Environments for the children that tests start.
#include <initializer_list>
#include <string_view>

#include "base/env/environment.hpp"

namespace test_support {

// Drops every variable of the names from the environment, then adds the given ones.
base::env::Environment with_variables(base::env::Environment environment, const base::env::Environment& set,
                                      std::initializer_list<std::string_view> drop = {});

}  // namespace test_support
