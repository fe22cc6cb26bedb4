#pragma once
// The parts of the relay that the coding control API uses: its store of coding sessions and the
// desktop's presentation queue, the session manager, the chats' capabilities, topics, list and
// transcripts, and the relay's port for the links it hands out.
#include <cstdint>
#include <memory>

namespace pi {
class RpcManager;
}
namespace store::code {
class CodeStore;
}
namespace relay::state {
class Capabilities;
class SessionList;
class Topics;
class Transcripts;
struct RelayState;
}  // namespace relay::state

namespace relay::code {

class Presentation;

struct RelayParts {
  std::shared_ptr<store::code::CodeStore> code;
  std::shared_ptr<Presentation> presentation;
  std::shared_ptr<pi::RpcManager> rpc;
  std::shared_ptr<state::Capabilities> capabilities;
  std::shared_ptr<state::Topics> topics;
  std::shared_ptr<state::SessionList> list;
  std::shared_ptr<state::Transcripts> transcripts;
  std::uint16_t port = 0;
};

std::shared_ptr<const RelayParts> relay_parts(const state::RelayState& state);

}  // namespace relay::code
