#pragma once
// Why a card's command could not be opened in a terminal: its script could not be written (its
// folder, the file, the file's permissions, or the random source of the folder's name), or the
// terminal could not be asked to run it. The text is the one the user is shown.
#include <string>
#include <utility>

namespace relay::connections {

struct ConnectionsError {
  enum class Kind { script, terminal };
  Kind kind = Kind::script;
  std::string message;
  bool operator==(const ConnectionsError&) const = default;

  static ConnectionsError script(std::string message) { return {Kind::script, std::move(message)}; }
};

}  // namespace relay::connections
