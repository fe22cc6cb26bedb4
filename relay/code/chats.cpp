/*
 * Looks a chat up by linear search; the result points into the caller's vector.
 */
#include "relay/code/chats.hpp"

namespace relay::code {

const SessionMeta* find_session(const std::vector<SessionMeta>& chats, std::string_view id) {
  for (const auto& chat : chats)
    if (chat.id == id) return &chat;
  return nullptr;
}

}  // namespace relay::code
