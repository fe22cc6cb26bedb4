#include "app/desktop/chat_switch.hpp"

#include <nlohmann/json.hpp>

namespace app::desktop::backend {

std::string chat_switch_script(std::string_view chat_id) {
  // Lossy decoding keeps dump() from throwing on an id that is not valid UTF-8.
  const auto literal = nlohmann::json(std::string(chat_id)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "(() => { const u = new URL(window.location.href); u.searchParams.set('session', " + literal +
         "); window.location.replace(u.href); })();";
}

}  // namespace app::desktop::backend
