#pragma once
// One open /ws socket as the commands see it: the hub client their answers go to, and how many
// transcript watches the socket holds per chat. The socket's task and every command task it started
// share it, so it outlives the socket until the last command has answered.
#include <cstdint>
#include <map>
#include <string>

#include "relay/hub/numbering.hpp"
#include "relay/state/locked.hpp"

namespace relay::commands {

class Connection {
 public:
  // `resume_id` is empty for a socket that is not resumable.
  Connection(std::string resume_id, HubNumbering::ClientId client_id)
      : resume_id_(std::move(resume_id)), client_id_(client_id) {}

  const std::string& resume_id() const { return resume_id_; }
  HubNumbering::ClientId client_id() const { return client_id_; }

  // One more watch of the chat.
  void add_transcript(const std::string& session_id);
  struct Release {
    bool held = false;            // the socket watched the chat before
    std::uint64_t remaining = 0;  // its count now
  };
  // One watch fewer; the count never goes below 0. An entry left at 0 stays until forgotten, so that
  // a release the daemon refused leaves the socket's topic as it was.
  Release release_transcript(const std::string& session_id);
  // Removes the chat's entry whatever its count.
  void forget_transcript(const std::string& session_id);
  // The whole map, left empty, so that a closing socket releases nothing twice.
  std::map<std::string, std::uint64_t> take_transcripts();

 private:
  const std::string resume_id_;
  const HubNumbering::ClientId client_id_;
  state::Locked<std::map<std::string, std::uint64_t>> transcripts_{"transcripts"};
};

}  // namespace relay::commands
