/*
 * Turns the registration answer into JSON text and back; writer and reader each name the member,
 * so both must agree on "message".
 */
#include "core/account_registration.hpp"

#include "base/json/object_writer.hpp"

namespace core {

std::string to_text(const AccountRegistration& registration) {
  base::json::ObjectWriter out;
  out.string("message", registration.message);
  return std::move(out).finish();
}

}  // namespace core

namespace core::read {

template Result<core::AccountRegistration> read_record<core::AccountRegistration>(Input&);

}  // namespace core::read
