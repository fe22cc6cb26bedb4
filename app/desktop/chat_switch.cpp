#include "app/desktop/chat_switch.hpp"

#include "base/json/write.hpp"

namespace app::desktop::backend {

std::string chat_switch_script(std::string_view chat_id) {
  // An id that is not valid UTF-8 is written lossily rather than making the writer throw.
  return "(() => { const u = new URL(window.location.href); u.searchParams.set('session', " + base::json::quote(chat_id) +
         "); window.location.replace(u.href); })();";
}

}  // namespace app::desktop::backend
