#pragma once
// The answer to an account registration: what the service asks the page to show.
#include <string>
#include <string_view>
#include <tuple>

#include "core/read.hpp"

namespace core {

struct AccountRegistration {
  std::string message;
};

// {"message":...}
std::string to_text(const AccountRegistration& registration);

}  // namespace core

template <>
struct core::read::RecordTraits<core::AccountRegistration> {
  static constexpr std::string_view name = "AccountRegistration";
  static constexpr auto members = std::tuple{required("message", &core::AccountRegistration::message)};
};

// The reader is instantiated once, in core/account_registration.cpp.
extern template core::read::Result<core::AccountRegistration> core::read::read_record<core::AccountRegistration>(core::read::Input&);
