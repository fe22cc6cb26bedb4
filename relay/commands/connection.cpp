/*
 * Counts a socket's transcript watches per chat; each method holds the map's lock for its whole
 * step, so no other task can come between reading a count and changing it.
 */
#include "relay/commands/connection.hpp"

#include <utility>

namespace relay::commands {

void Connection::add_transcript(const std::string& session_id) { ++(*transcripts_.lock())[session_id]; }

Connection::Release Connection::release_transcript(const std::string& session_id) {
  const auto map = transcripts_.lock();
  const auto found = map->find(session_id);
  if (found == map->end()) return {};
  // A count of 2 gives held with 1 remaining; a count of 0 stays 0, because subtracting would wrap
  // the unsigned number.
  Release release{.held = found->second > 0, .remaining = found->second > 0 ? found->second - 1 : 0};
  found->second = release.remaining;
  return release;
}

void Connection::forget_transcript(const std::string& session_id) { transcripts_.lock()->erase(session_id); }

std::map<std::string, std::uint64_t> Connection::take_transcripts() { return std::exchange(*transcripts_.lock(), {}); }

}  // namespace relay::commands
