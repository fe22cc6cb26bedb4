/*
 * Reads a failure's text by reference, without copying it.
 */
#include "relay/gmail/error.hpp"

namespace relay::gmail {

const std::string& GmailError::text() const {
  // Static, so the returned reference stays valid after the call.
  static const std::string none;
  const auto* message = std::get_if<Message>(&value);
  return message ? message->text : none;
}

}  // namespace relay::gmail
