#pragma once
// The relay's chats: the session manager, previous-version hosts, and the relay's own bookkeeping over
// them, each a part of its own. A command or route takes the parts it uses.
#include <memory>

namespace pi {
class RpcManager;
}
namespace relay::legacy_hosts {
class LegacyHosts;
}

namespace relay::state {

class Chats;
class Directory;
class ModelCatalogCache;
class SessionList;
class Statuses;
class Topics;
class Transcripts;

struct Sessions {
  std::shared_ptr<pi::RpcManager> rpc;                // the agent daemons (pi/manager/rpc_manager.hpp)
  std::shared_ptr<legacy_hosts::LegacyHosts> legacy;  // previous-version hosts (legacy_hosts/registry.hpp)
  std::shared_ptr<Chats> chats;
  std::shared_ptr<Topics> topics;
  std::shared_ptr<Directory> directory;
  std::shared_ptr<Statuses> statuses;
  std::shared_ptr<Transcripts> transcripts;
  std::shared_ptr<ModelCatalogCache> models;
  std::shared_ptr<SessionList> list;
};

}  // namespace relay::state
