#pragma once
// A connection's socket as the hub's writers see it. A writer owns a fixed share of the connections
// and sends the messages a broadcast queued for them itself, from whatever runtime thread it runs
// on, one non-blocking write each, with no wake-up of the connection's own writer; only a connection
// whose socket is busy or full goes back to its own writer, which waits on its socket's strand.
#include <boost/asio/any_io_executor.hpp>

#include <array>
#include <span>
#include <string_view>

namespace relay {

class HubOutlet {
 public:
  // A message as pieces that, back to back, are its text.
  using Pieces = std::array<std::string_view, 3>;

  virtual ~HubOutlet() = default;
  // Takes the socket's turn to write, from any thread, when nothing else writes or waits to write.
  virtual bool try_hold() = 0;
  // With the turn held: sends the messages in order and gives the turn back, without waiting. What
  // the socket does not take at once goes out later, before anything else; the pieces may go once
  // this returns.
  virtual void write_held(std::span<const Pieces> messages) = 0;
  // Where the writers run: the runtime's, not the socket's strand.
  virtual boost::asio::any_io_executor executor() const = 0;
};

}  // namespace relay
