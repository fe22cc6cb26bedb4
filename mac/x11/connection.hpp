#pragma once
// One connection to an X server. Threads take turns with it: a Held connection is the display for one
// thread at a time, with the X errors that its calls cause caught for that thread instead of ending
// the process, and with SIGPIPE kept from the process when the server has gone away. A server that
// went away leaves the connection lost: every later call does nothing.
//
//   auto held = connection->hold();
//   xlib().XRaiseWindow(held.display(), window);
//   if (auto error = held.errors()) ...       // the server has handled the calls and refused one
#include <atomic>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct _XDisplay;

namespace mac::x11 {

// An X error: its code and the request that caused it, with the server's text for them.
struct XError {
  int code = 0;
  int request = 0;
  std::string text;
};

class Connection {
 public:
  // The server `name` names (":0"), or the one DISPLAY names when empty; none when none answers.
  static std::shared_ptr<Connection> open(const std::string& name = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool lost() const { return lost_; }

  class Held;
  Held hold();

 private:
  explicit Connection(_XDisplay* display) : display_(display) {}
  static void on_lost(_XDisplay* display, void* connection);

  _XDisplay* const display_;
  std::mutex mutex_;
  std::atomic<bool> lost_ = false;
  std::atomic<bool> loss_reported_ = false;
  std::map<std::string, unsigned long> atoms_;  // guarded by mutex_
};

class Connection::Held {
 public:
  ~Held();
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  _XDisplay* display() const { return connection_.display_; }
  unsigned long root() const;
  // The atom of that name, interned once per connection.
  unsigned long atom(const std::string& name);
  // Waits until the server has handled every call made so far and answers the first error they
  // caused since the last look; a lost connection counts as one.
  std::optional<XError> errors();

  struct Trap;

 private:
  friend class Connection;
  explicit Held(Connection& connection);

  Connection& connection_;
  std::unique_lock<std::mutex> lock_;
  std::unique_ptr<Trap> trap_;
  sigset_t signals_before_;
};

}  // namespace mac::x11
