#pragma once
// A chat of the session directory by its id.
#include <string_view>
#include <vector>

#include "core/session.hpp"

namespace relay::code {

using core::session::SessionMeta;

const SessionMeta* find_session(const std::vector<SessionMeta>& chats, std::string_view id);

}  // namespace relay::code
