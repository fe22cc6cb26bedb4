#pragma once
// The client hub: the one fan-out point between everything in the relay that produces messages for
// the /ws clients and the connections that write them. It is HubNumbering (numbering, replay, resume,
// the bounded queues and the forgetting of stale clients) under the "clients" lock, plus what lets a
// connection wait: a wake-up per connection when its queue gains a message or closes, and a `closed`
// signal that turns true when the hub drops the client because it let its queue fill up.
//
// Nothing here waits while holding the lock: a send never waits for a slow client. A message is
// written out before the lock is taken, once for all its clients; a delivery copies pointers, and the
// connections are woken after the lock is let go.
//
// A connection that hands the hub its socket (HubReceiver::write_through) is written by the hub's
// writers instead: each owns a fixed share of the clients, and a broadcast to many clients goes into
// each writer's inbox and wakes each writer once, not each connection. A writer delivers it to its
// own share's queues, takes its connections' queues and sends each one's with a non-blocking write
// from its own thread; the writers do all of that side by side, each holding the lock shared, and
// wait for it alone only when a queue is crowded, a client went away or a socket is busy. Whatever
// reads or changes a client with the lock alone first delivers what its share's writer has not yet,
// so each client gets the messages in the order they were given. A connection whose socket is busy (its own writer is
// writing, or a control frame is going out) or was full goes back to its own writer, on its strand,
// until its queue has run dry again; at any moment one side alone writes its messages.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/watch.hpp"
#include "relay/hub/numbering.hpp"
#include "relay/hub/outlet.hpp"

namespace relay {

struct HubMessage {
  std::optional<std::string> topic;  // the chat of a chat-bound message; none: for every client
  nlohmann::json value;
};

class HubReceiver;

struct HubAttachment {
  std::vector<HubFrame> replay;  // sent first; empty unless resumed
  std::optional<std::string> resume_id;
  std::shared_ptr<HubReceiver> receiver;
  base::async::WatchReceiver<bool> closed;  // true once the hub has dropped the client
  HubNumbering::ClientId client = 0;
  HubNumbering::ConnectionNumber connection = 0;
  bool resumed = false;
  std::uint64_t stream_seq = 0;  // the initial snapshot's "streamSeq"
};

class Hub {
 public:
  using Instant = HubNumbering::Instant;

  explicit Hub(HubNumbering::RandomSource random, HubTimings timings = {});
  // Resume ids from the system's entropy source.
  Hub();
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Fails only when a resumable client is asked for and no random bytes can be had for its resume id.
  std::expected<HubAttachment, HubNumbering::AttachError> attach(std::optional<std::string> resume,
                                                                 std::uint64_t last_seq, Instant now);
  void detach(HubNumbering::ClientId client, HubNumbering::ConnectionNumber connection, Instant now);
  void send_to(HubNumbering::ClientId client, HubMessage message);
  void broadcast(HubMessage message);
  // For a producer of a stream (the agent's events, the daemon's state frames), before it hands on its
  // next message: waits while some connection's queue is crowded, so that a burst goes out at the pace
  // of the connections' writers instead of overrunning their queues and losing every client. The wait
  // ends once no queue is crowded. A client whose queue has been crowded for the whole patience is
  // dropped when it runs out, and the wait goes on for the queues crowded later, each up to its own
  // patience.
  boost::asio::awaitable<void> make_room();
  void add_subscription(HubNumbering::ClientId client, std::string topic);
  void set_subscriptions(HubNumbering::ClientId client, std::optional<std::set<std::string>> topics);
  void remove_subscription(HubNumbering::ClientId client, const std::string& topic);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// The receiving side of one connection's queue.
class HubReceiver {
 public:
  struct Signal;
  HubReceiver(std::shared_ptr<Hub::Core> core, std::shared_ptr<Signal> signal, HubNumbering::ClientId client,
              HubNumbering::ConnectionNumber connection);
  ~HubReceiver();
  HubReceiver(const HubReceiver&) = delete;
  HubReceiver& operator=(const HubReceiver&) = delete;

  // Waits until the queue holds messages and takes them all, or until the queue has closed (a newer
  // connection took the client over, the hub dropped it, or it was detached): the standing says which.
  boost::asio::awaitable<HubNumbering::Pending> receive();
  // As receive(), but gives up at `deadline`: none then. Messages taken off the queue are always given,
  // so a caller that bounds its wait never loses them (with_deadline around receive() could: the wake
  // takes effect before the receive runs again, and the deadline may fall in between). One caller at a
  // time: a connection's writer, which passes the same deadline until it falls.
  boost::asio::awaitable<std::optional<HubNumbering::Pending>> receive_until(
      std::chrono::steady_clock::time_point deadline);

  // From now on the hub's writers send the queue's messages on `outlet`; receive() then gives only
  // the closing of the queue, or, after the hub's writer found the socket busy, the messages for this
  // connection's own writer to send.
  void write_through(std::shared_ptr<HubOutlet> outlet);
  // For this connection's own writer once it has sent what it received: the messages queued while it
  // wrote, or the queue's closing; none once the queue has run dry, and then the hub's writers
  // have the connection again.
  std::optional<HubNumbering::Pending> hand_back();

 private:
  struct Alarm;
  // The queue's messages, or its standing once it has closed; none while it is open and empty.
  std::optional<HubNumbering::Pending> take();

  std::shared_ptr<Hub::Core> core_;
  std::shared_ptr<Signal> signal_;
  std::unique_ptr<Alarm> alarm_;  // receive_until's deadline
  HubNumbering::ClientId client_;
  HubNumbering::ConnectionNumber connection_;
};

}  // namespace relay
