/*
 * Builds the session parts in the order of their dependencies and returns them in one Sessions
 * value. Each part gets its collaborators through its constructor, so a part can only use those
 * made above it. All of them share the same Chats, Topics and Directory objects, which is how
 * state changed by one is seen by the others.
 */
#include "relay/state/make_sessions.hpp"

#include <utility>

#include "relay/state/chats.hpp"
#include "relay/state/directory.hpp"
#include "relay/state/model_catalog.hpp"
#include "relay/state/session_list.hpp"
#include "relay/state/topics.hpp"
#include "relay/state/transcripts.hpp"

namespace relay::state {

Sessions make_sessions(std::shared_ptr<Hub> hub, std::shared_ptr<pi::RpcManager> rpc,
                       std::shared_ptr<legacy_hosts::LegacyHosts> legacy, Statuses::LegacyRunning legacy_running,
                       std::shared_ptr<store::ChatStateStore> organisation, std::shared_ptr<store::ProcessProbe> probe,
                       const Timings& timings, WallClock wall_clock) {
  // The store is moved in because later parts reach it through the public organisation member of
  // Chats.
  auto chats = std::make_shared<Chats>(std::move(organisation));
  auto topics = std::make_shared<Topics>();
  auto directory = std::make_shared<Directory>(hub, rpc, chats, topics, timings.directory_refresh_wait);
  // The probe, the legacy check and the clock go to Statuses alone, hence the moves; hub, rpc,
  // directory and chats are copied.
  auto statuses = std::make_shared<Statuses>(hub, rpc, directory, chats, std::move(probe), std::move(legacy_running),
                                             std::move(wall_clock), timings.process_reuse);
  auto transcripts = std::make_shared<Transcripts>(rpc, topics, statuses, chats, directory, timings.unsubscribe_deadline);
  auto models = std::make_shared<ModelCatalogCache>(rpc);
  auto list = std::make_shared<SessionList>(directory, chats, statuses, topics);
  // The shared pointers are moved only here, after the last constructor that copies them.
  return {.rpc = std::move(rpc),
          .legacy = std::move(legacy),
          .chats = std::move(chats),
          .topics = std::move(topics),
          .directory = std::move(directory),
          .statuses = std::move(statuses),
          .transcripts = std::move(transcripts),
          .models = std::move(models),
          .list = std::move(list)};
}

}  // namespace relay::state
