/*
 * Gathers the handles that the coding control API works with out of the relay's wider state into
 * one immutable struct, so that its users depend on that struct and not on the state.
 */
#include "relay/code/relay_parts.hpp"

#include "relay/state/access.hpp"
#include "relay/state/relay_state.hpp"
#include "relay/state/settings.hpp"

namespace relay::code {

// The result shares ownership of the parts and keeps them alive without the state. Access and
// settings must already be set, as both are read through here. The port is copied as a number and
// does not follow a later change.
std::shared_ptr<const RelayParts> relay_parts(const state::RelayState& state) {
  return std::make_shared<const RelayParts>(RelayParts{.code = state.features.code,
                                                       .presentation = state.features.code_presentation,
                                                       .rpc = state.sessions.rpc,
                                                       .capabilities = state.access->capabilities,
                                                       .topics = state.sessions.topics,
                                                       .list = state.sessions.list,
                                                       .transcripts = state.sessions.transcripts,
                                                       .port = state.settings->config.port});
}

}  // namespace relay::code
