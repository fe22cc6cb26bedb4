/*
 * Overrides one environment variable and later restores its old state, keeping a variable that was
 * absent distinct from an empty one.
 */
#include "tests/support/base/scoped_variable.hpp"

#include <cstdlib>

namespace test_support {
namespace {

void set_variable(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

ScopedVariable::ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
  // Copied before the change, since setenv or unsetenv can invalidate getenv's pointer.
  if (const char* old = std::getenv(name)) old_ = old;
  set_variable(name_, value);
}

ScopedVariable::~ScopedVariable() { set_variable(name_, old_); }

}  // namespace test_support
