#pragma once
// The input injector of one VM input socket: injector.py, run under python3 on the VM through ssh for
// as long as the socket lasts, reads one line per input event and replays it on the VM's display.
// Nothing comes back from it.
#include <boost/asio/awaitable.hpp>

#include <optional>

#include "base/process/child.hpp"
#include "base/process/pipe_stream.hpp"
#include "relay/boat/input_event.hpp"

namespace relay::boat {

struct Settings;
struct SshTarget;

class Injector {
 public:
  // Running on the VM (which installs xdotool first when it lacks it); none when ssh cannot start.
  static boost::asio::awaitable<std::optional<Injector>> start(const Settings& settings, const SshTarget& target);

  // Writes the event's line whole before it returns, so a slow VM slows the sender down; false once
  // the injector reads no more.
  boost::asio::awaitable<bool> send(const InputEvent& event);
  // Ends ssh, and the injector with it, waiting for its end on the blocking pool.
  boost::asio::awaitable<void> stop();

 private:
  Injector(base::process::Child ssh, base::process::PipeStream input);

  base::process::Child ssh_;
  base::process::PipeStream input_;
};

}  // namespace relay::boat
