#pragma once
// The chats the relay knows, as routes, the coding control API and the chat commands hand them out:
// the directory's sessions, then the chats still being created, decorated with the user's organisation
// and merged with the last published status table; and one chat found among them.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/session.hpp"
#include "relay/error.hpp"

namespace relay::state {

class Chats;
class Directory;
class Statuses;
class Topics;

class SessionList {
 public:
  SessionList(std::shared_ptr<Directory> directory, std::shared_ptr<Chats> chats, std::shared_ptr<Statuses> statuses,
              std::shared_ptr<Topics> topics);

  // Blocks on files.
  std::vector<core::session::SessionMeta> sessions();
  // On the blocking pool, after refreshing the directory when none is held or it went stale.
  boost::asio::awaitable<std::expected<std::vector<core::session::SessionMeta>, ApiError>> sessions_async();

  // A chat still being created, else as the directory lists it.
  std::optional<core::session::SessionMeta> find(const std::string& session_id);
  std::optional<core::session::ContainerInfo> container_of(const std::string& session_id);
  // The chat a document request names: 403 without one or for one the relay does not know.
  std::expected<core::session::SessionMeta, ApiError> document_session(const std::string& session_id);

 private:
  const std::shared_ptr<Directory> directory_;
  const std::shared_ptr<Chats> chats_;
  const std::shared_ptr<Statuses> statuses_;
  const std::shared_ptr<Topics> topics_;
};

}  // namespace relay::state
