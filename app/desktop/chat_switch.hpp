#pragma once
// The script that switches the main window's page to a chat: the same address with its "session" query
// parameter set to the chat's id, replacing the page without a new history entry.
#include <string>
#include <string_view>

namespace app::desktop::backend {

// The id goes in as a JSON string literal, so quotes and backslashes in it cannot end the string.
std::string chat_switch_script(std::string_view chat_id);

}  // namespace app::desktop::backend
