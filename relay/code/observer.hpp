#pragma once
// The bridge from agent events to the coding event log. The relay's live-event task hands it every
// agent event (but "delegate_requested") before it folds the event into its own state; the observer
// stores the event types coding clients follow, moves a session to its new chat id on a rekey, and
// raises a session's revision when a native user takes control, so that commands accepted before
// that refuse to dispatch.
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace store::code {
class CodeStore;
}

namespace relay::code {

// Works on its own copy of the event; never fails its caller (store failures are logged).
void observe(const store::code::CodeStore& store, const std::string& chat_id, const nlohmann::json& event);

}  // namespace relay::code
