/*
 * Spots the daemon's unknown-chat refusal by searching the message text for either wording.
 */
#include "pi/agentd/unknown_session.hpp"

namespace pi::agentd {

bool names_unknown_session(std::string_view message) {
  return message.find(kUnknownSession) != std::string_view::npos || message.find("not_found") != std::string_view::npos;
}

}  // namespace pi::agentd
