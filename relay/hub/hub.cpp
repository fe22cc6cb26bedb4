#include "relay/hub/hub.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <span>
#include <utility>

#include "base/async/deadline.hpp"
#include "base/async/notify.hpp"
#include "base/crypto/random.hpp"
#include "base/sync/fatal_lock.hpp"
#include "base/sync/poisonable_shared_mutex.hpp"

namespace relay {

struct HubReceiver::Signal {
  base::async::Notify wake;  // the queue gained messages, or closed
};

namespace {

// The attached connection of one client.
struct Connection {
  HubNumbering::ConnectionNumber number = 0;
  std::shared_ptr<HubReceiver::Signal> signal;
  base::async::Watch<bool> closed{false};
  std::shared_ptr<HubOutlet> outlet;  // none until the connection hands its socket over
  bool with_writers = false;          // the hub's writers send its queue, not its own writer
};

// As many writers as the service has runtime threads (four, on a machine of four cores or more): a
// broadcast to many connections is written from all of them at once.
constexpr std::size_t kWriters = 4;

// Up to this many connections are written on the thread of the delivery itself.
constexpr std::size_t kSentHere = 8;
// A writer takes this many queues at one turn of the lock, then sends them.
constexpr std::size_t kTakenAtOnce = 16;

// A writer's inbox this long counts as a crowded queue: the producers wait for it as for one.
constexpr std::size_t kBacklog = HubNumbering::kCrowdedLength;

// A broadcast given to the writers, each to deliver to its own share of the clients.
struct Posted {
  std::shared_ptr<const HubText> text;
  std::optional<std::string> topic;
  HubNumbering::Instant now;
  HubNumbering::ClientId newest = 0;  // clients attached later never get it
};

// One of the hub's writers, with its fixed share of the connections.
struct Writer {
  struct Send {
    std::shared_ptr<HubOutlet> outlet;
    std::vector<HubFrame> frames;
  };

  // Under `clients`, which the writer's own run may hold shared: no other writer touches them.
  std::vector<std::shared_ptr<const Posted>> inbox;  // broadcasts not yet delivered to its share
  std::vector<HubNumbering::ClientId> ready;  // its connections whose queue gained messages
  bool scheduled = false;                     // a run is posted or going on
  std::vector<HubNumbering::ClientId> taking;  // the run's, taken from `ready`
  // The running writer's own, kept from run to run so that a run allocates nothing.
  std::vector<std::shared_ptr<const Posted>> delivering;
  std::vector<HubNumbering::ClientId> woken;
  std::vector<Send> sends;
  std::vector<HubOutlet::Pieces> pieces;
  std::vector<HubNumbering::ClientId> unquiet;  // the run's connections left for the lock alone
  std::vector<HubNumbering::ClientId> to_close;  // own writers' connections whose client it dropped
  bool renote = false;  // it emptied a long inbox: the crowding is to be noted again
  std::vector<std::shared_ptr<HubReceiver::Signal>> own_writers;  // of connections it gave back or closed

  // Nothing it delivered is left to tell anyone.
  bool idle() const { return own_writers.empty() && to_close.empty() && !renote; }
};

// What to wake once the lock is let go.
struct Wakes {
  std::vector<std::shared_ptr<HubReceiver::Signal>> signals;
  std::array<bool, kWriters> writers{};
  std::size_t ready = 0;  // connections handed to the writers
  bool posted = false;    // a broadcast was given to the writers: they run on their own threads
  std::optional<boost::asio::any_io_executor> executor;  // where the writers run, when one is to run
};

bool system_random(std::span<std::uint8_t> out) {
  auto bytes = base::crypto::random_bytes(out.size());
  if (!bytes) return false;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return true;
}

}  // namespace

namespace {

struct Crowding {
  std::uint64_t order = 0;
  bool crowded = false;
};

}  // namespace

struct Hub::Core {
  // Looked up for every client of every delivery and take: hashed, a cache miss or two each.
  using Connections = std::unordered_map<HubNumbering::ClientId, Connection>;

  Core(HubNumbering::RandomSource random, HubTimings timings)
      : numbering(std::move(random), timings, kWriters), patience(timings.patience) {}

  base::sync::PoisonableSharedMutex clients{"clients"};
  HubNumbering numbering;                                     // under `clients`
  Connections connections;  // under `clients`
  std::chrono::milliseconds patience;
  std::uint64_t crowding_order = 0;  // under `clients`: numbers the crowding noted
  base::async::Watch<Crowding> crowding{Crowding{}};

  // Under `clients`, after anything that may have filled or emptied a queue: the crowding to publish.
  Crowding note_crowding() { return {++crowding_order, crowded()}; }

  // Under `clients` alone.
  bool crowded() const {
    return numbering.crowded() > 0 ||
           std::ranges::any_of(writers, [](const Writer& writer) { return writer.inbox.size() >= kBacklog; });
  }

  // Once `clients` is let go, as a producer it resumes may run at once on this thread and take the lock.
  // Crowding noted later under the lock wins over one published late.
  void publish(Crowding noted) {
    crowding.modify_if([noted](Crowding& value) {
      if (value.order > noted.order) return false;
      const bool changed = value.crowded != noted.crowded;
      value = noted;
      return changed;
    });
  }

  // Publishes what was noted under the lock once it is let go: declared before the lock guard.
  struct Publisher {
    Core& core;
    Crowding noted{};
    ~Publisher() {
      if (noted.order != 0) core.publish(noted);
    }
  };

  // Under `clients`, once the clients crowded for the whole patience are dropped: until when a
  // producer waits for room, the patience of the queue crowded longest; none when no queue is crowded.
  std::optional<Instant> room_deadline() const {
    const auto first = numbering.crowded_first();
    if (!first) return std::nullopt;
    return *first + patience;
  }

  // Under `clients`: the wake-ups of the connections of the clients a delivery touched, to be given
  // once the lock is let go. A client the delivery dropped loses its connection here, or, when the
  // hub's writers have it, when its writer comes for its queue.
  void to_wake(const std::vector<HubNumbering::ClientId>& woken, Wakes& wakes) {
    for (const auto id : woken) {
      const auto found = connections.find(id);
      if (found == connections.end()) continue;
      if (found->second.with_writers) {
        ready(id, wakes);
        continue;
      }
      wakes.signals.push_back(found->second.signal);
      if (!numbering.holds(id)) close(found);
    }
  }

  // Under `clients` alone: whether a broadcast goes to the writers to deliver, each its own share at
  // once, rather than to every queue here. Not for a few clients: a wake-up costs more than a few
  // deliveries.
  bool spread() const { return executor && numbering.size() > kSentHere; }

  // Under `clients` alone: gives the broadcast to every writer.
  void post(std::shared_ptr<const Posted> posted, Wakes& wakes) {
    wakes.posted = true;
    for (std::size_t index = 0; index < kWriters; ++index) {
      writers[index].inbox.push_back(posted);
      schedule(index, wakes);
    }
  }

  // Under `clients` alone, before anything that reads or changes a client of the share: the
  // broadcasts its writer has not delivered yet are delivered here, so that everything reaches the
  // client in the order it was given.
  void settle(std::size_t index, Wakes& wakes) {
    auto& inbox = writers[index].inbox;
    if (inbox.empty()) return;
    std::vector<HubNumbering::ClientId> woken;
    for (const auto& posted : inbox) {
      numbering.broadcast_share(index, posted->text, posted->topic, posted->now, posted->newest, woken);
    }
    inbox.clear();
    to_wake(woken, wakes);
  }

  void settle_all(Wakes& wakes) {
    for (std::size_t index = 0; index < kWriters; ++index) settle(index, wakes);
  }

  static std::size_t share_of(HubNumbering::ClientId id) { return id % kWriters; }

  // Under `clients`: the connection of a client that was dropped loses it.
  void close(Connections::iterator found) {
    found->second.closed.set(true);
    connections.erase(found);
  }

  // Under `clients`: the client's writer is to send its queue.
  void ready(HubNumbering::ClientId id, Wakes& wakes) {
    const std::size_t index = share_of(id);
    writers[index].ready.push_back(id);
    ++wakes.ready;
    schedule(index, wakes);
  }

  void schedule(std::size_t index, Wakes& wakes) {
    if (writers[index].scheduled) return;
    writers[index].scheduled = true;
    wakes.writers[index] = true;
    wakes.executor = executor;
  }

  // Delivers the broadcasts given to it to its share of the clients, takes its connections' queues,
  // and sends each from this thread with the socket's turn held; a connection whose socket is busy
  // goes back to its own writer, queue and all. The queues are taken a few at a time, so that the
  // first sends go out soon, and what was given meanwhile is delivered at each turn. Its share's
  // deliveries and the queues that are taken quietly (the client attached, its queue not crowded, its
  // socket free) change nothing outside the share, so the writers make them at once, each with
  // `clients` shared, instead of waiting for each other at every turn; only the rest wait for the
  // lock alone. Runs again while more came in the meantime, and only one run of a writer goes on at a
  // time.
  void run_writer(std::size_t index) {
    Writer& writer = writers[index];
    for (std::size_t next = 0;;) {
      std::size_t sends = 0;
      {
        const auto shared = base::sync::read_or_abort(clients);
        // Its own `inbox`, `ready` and `scheduled` are touched by no other writer, and by the rest of
        // the hub only with `clients` held alone.
        deliver_share(index);
        if (next == writer.taking.size()) {
          writer.taking.clear();
          next = 0;
          std::swap(writer.ready, writer.taking);
          if (writer.taking.empty() && writer.idle()) {
            writer.scheduled = false;
            return;
          }
        }
        for (const auto end = std::min(writer.taking.size(), next + kTakenAtOnce); next < end; ++next) {
          const auto id = writer.taking[next];
          const auto found = connections.find(id);
          if (found == connections.end() || !found->second.with_writers) continue;
          auto& connection = found->second;
          if (!numbering.quietly_taken(id, connection.number) || !connection.outlet->try_hold()) {
            writer.unquiet.push_back(id);
            continue;
          }
          auto& send = next_send(writer, sends);
          send.outlet = connection.outlet;
          (void)numbering.take_into(id, connection.number, send.frames);
        }
      }
      if (!writer.unquiet.empty() || !writer.to_close.empty() || writer.renote) take_alone(writer, sends);
      for (auto& signal : writer.own_writers) signal->wake.notify_one();
      writer.own_writers.clear();
      for (auto& send : std::span(writer.sends).first(sends)) {
        writer.pieces.clear();
        for (const auto& frame : send.frames) writer.pieces.push_back(frame.pieces());
        send.outlet->write_held(writer.pieces);
        send.frames.clear();
        send.outlet.reset();
      }
    }
  }

  // With `clients` shared, by the share's own writer: what its inbox holds goes to its clients. The
  // connections it gains messages for are its own to send, or their own writers' to be woken; a client
  // it dropped for a full queue loses its connection when the writer next holds the lock alone.
  void deliver_share(std::size_t index) {
    Writer& writer = writers[index];
    if (writer.inbox.empty()) return;
    std::swap(writer.inbox, writer.delivering);
    for (const auto& posted : writer.delivering) {
      numbering.broadcast_share(index, posted->text, posted->topic, posted->now, posted->newest, writer.woken);
    }
    if (writer.delivering.size() >= kBacklog) writer.renote = true;
    writer.delivering.clear();
    for (const auto id : writer.woken) {
      const auto found = connections.find(id);
      if (found == connections.end()) continue;
      if (found->second.with_writers) {
        writer.ready.push_back(id);
      } else if (numbering.holds(id)) {
        writer.own_writers.push_back(found->second.signal);
      } else {
        writer.to_close.push_back(id);
      }
    }
    writer.woken.clear();
  }

  static Writer::Send& next_send(Writer& writer, std::size_t& sends) {
    if (sends == writer.sends.size()) writer.sends.emplace_back();
    return writer.sends[sends++];
  }

  // With `clients` alone: the queues of the writer's connections that could not be taken quietly. A
  // connection whose socket is busy goes back to its own writer; a client that was dropped or taken
  // over loses its connection, and its own writer closes the socket.
  void take_alone(Writer& writer, std::size_t& sends) {
    Publisher publisher{*this};
    const auto held = base::sync::write_or_abort(clients);
    for (const auto id : writer.to_close) {
      const auto found = connections.find(id);
      if (found == connections.end() || numbering.holds(id)) continue;
      writer.own_writers.push_back(found->second.signal);
      close(found);
    }
    writer.to_close.clear();
    writer.renote = false;
    for (const auto id : writer.unquiet) {
      const auto found = connections.find(id);
      if (found == connections.end() || !found->second.with_writers) continue;
      auto& connection = found->second;
      if (!connection.outlet->try_hold()) {
        writer.own_writers.push_back(connection.signal);
        if (numbering.holds(id)) {
          connection.with_writers = false;
        } else {
          close(found);
        }
        continue;
      }
      auto& send = next_send(writer, sends);
      send.outlet = connection.outlet;  // sent nothing but given back its turn, when dropped
      if (numbering.take_into(id, connection.number, send.frames) != HubNumbering::Standing::attached) {
        writer.own_writers.push_back(connection.signal);
        close(found);
      }
    }
    writer.unquiet.clear();
    publisher.noted = note_crowding();
  }

  std::array<Writer, kWriters> writers;  // each one's `ready` and `scheduled` under `clients`
  std::optional<boost::asio::any_io_executor> executor;  // under `clients`: where the writers run
};

namespace {

// A delivery to a few connections (a command's answer, or any message while few clients are
// attached) is sent from the thread that gave it, with no thread woken: a wake-up costs more than
// a few sends. The writers of a wider one, or of a broadcast given to them, are woken to deliver and
// send their shares at once, each batching what comes while it writes.
void wake(const std::shared_ptr<Hub::Core>& core, const Wakes& wakes) {
  for (const auto& signal : wakes.signals) signal->wake.notify_one();
  for (std::size_t index = 0; index < kWriters; ++index) {
    if (!wakes.writers[index]) continue;
    if (wakes.ready <= kSentHere && !wakes.posted) {
      core->run_writer(index);
    } else {
      boost::asio::post(*wakes.executor, [core, index] { core->run_writer(index); });
    }
  }
}

// A change to the chats a client follows: what was broadcast before it reaches the client by the set
// it had then.
template <typename Change>
void change_chats(const std::shared_ptr<Hub::Core>& core, HubNumbering::ClientId client, Change change) {
  Wakes wakes;
  {
    Hub::Core::Publisher publisher{*core};
    const auto held = base::sync::write_or_abort(core->clients);
    core->settle(Hub::Core::share_of(client), wakes);
    change(core->numbering);
    publisher.noted = core->note_crowding();
  }
  wake(core, wakes);
}

}  // namespace

Hub::Hub(HubNumbering::RandomSource random, HubTimings timings)
    : core_(std::make_shared<Core>(std::move(random), timings)) {}

Hub::Hub() : Hub(system_random) {}

Hub::~Hub() = default;

std::expected<HubAttachment, HubNumbering::AttachError> Hub::attach(std::optional<std::string> resume,
                                                                    std::uint64_t last_seq, Instant now) {
  Connection connection;
  connection.signal = std::make_shared<HubReceiver::Signal>();
  Wakes wakes;
  std::optional<std::expected<HubAttachment, HubNumbering::AttachError>> attachment;
  {
    Core::Publisher publisher{*core_};
    const auto held = base::sync::write_or_abort(core_->clients);
    core_->settle_all(wakes);  // a resumed client is to have had everything given before it came back
    auto attached = core_->numbering.attach(resume, last_seq, now);
    publisher.noted = core_->note_crowding();
    if (attached) {
      const auto previous = core_->connections.find(attached->client);
      if (previous != core_->connections.end()) previous->second.signal->wake.notify_one();  // its queue is gone
      connection.number = attached->connection;
      attachment.emplace(HubAttachment{
          .replay = std::move(attached->replay),
          .resume_id = std::move(attached->resume_id),
          .receiver = std::make_shared<HubReceiver>(core_, connection.signal, attached->client, attached->connection),
          .closed = connection.closed.subscribe(),
          .client = attached->client,
          .connection = attached->connection,
          .resumed = attached->resumed,
          .stream_seq = attached->stream_seq,
      });
      core_->connections.insert_or_assign(attached->client, std::move(connection));
    } else {
      attachment.emplace(std::unexpected(attached.error()));
    }
  }
  wake(core_, wakes);
  return std::move(*attachment);
}

void Hub::detach(HubNumbering::ClientId client, HubNumbering::ConnectionNumber connection, Instant now) {
  Wakes wakes;
  {
    Core::Publisher publisher{*core_};
    const auto held = base::sync::write_or_abort(core_->clients);
    core_->settle(Core::share_of(client), wakes);
    core_->numbering.detach(client, connection, now);
    publisher.noted = core_->note_crowding();
    const auto found = core_->connections.find(client);
    if (found != core_->connections.end() && found->second.number == connection) {
      found->second.signal->wake.notify_one();
      core_->connections.erase(found);
    }
  }
  wake(core_, wakes);
}

void Hub::send_to(HubNumbering::ClientId client, HubMessage message) {
  auto text = std::make_shared<const HubText>(message.value);
  const auto now = std::chrono::steady_clock::now();
  Wakes wakes;
  {
    Core::Publisher publisher{*core_};
    const auto held = base::sync::write_or_abort(core_->clients);
    core_->settle(Core::share_of(client), wakes);
    core_->to_wake(core_->numbering.send_to(client, std::move(text), message.topic, now), wakes);
    publisher.noted = core_->note_crowding();
  }
  wake(core_, wakes);
}

// To many clients a broadcast is given to the writers, who deliver it to their shares side by side,
// each starting its sends as soon as its own share has it; to a few it is delivered here.
void Hub::broadcast(HubMessage message) {
  auto posted = std::make_shared<Posted>();
  posted->text = std::make_shared<const HubText>(message.value);
  posted->topic = std::move(message.topic);
  posted->now = std::chrono::steady_clock::now();
  Wakes wakes;
  {
    Core::Publisher publisher{*core_};
    const auto held = base::sync::write_or_abort(core_->clients);
    if (core_->spread()) {
      posted->newest = core_->numbering.newest();
      core_->post(std::move(posted), wakes);
    } else {
      core_->settle_all(wakes);
      core_->to_wake(core_->numbering.broadcast(posted->text, posted->topic, posted->now), wakes);
    }
    publisher.noted = core_->note_crowding();
  }
  wake(core_, wakes);
}

// A client whose queue stays crowded for the whole patience is dropped: it stayed behind that long,
// and a producer let loose while it fills its queue would overrun every other client's queue as well,
// one slow reader costing all of them. Each queue's patience is its own, counted from when it became
// crowded: with many clients the crowded ones change all the time and some queue is nearly always
// crowded, so one patience for all of them would run out on a client that fell behind a moment ago.
// The producer then goes on waiting for the queues still crowded, up to the next one's patience. A
// writer's long inbox holds the producer up as well, but drops no one: it is being delivered.
boost::asio::awaitable<void> Hub::make_room() {
  for (;;) {
    bool crowded = false;
    std::optional<Instant> deadline;
    Wakes wakes;
    {
      Core::Publisher publisher{*core_};
      const auto held = base::sync::write_or_abort(core_->clients);
      const auto now = std::chrono::steady_clock::now();
      const auto dropped = core_->numbering.drop_crowded(now - core_->patience);
      if (!dropped.empty()) {
        core_->to_wake(dropped, wakes);
        publisher.noted = core_->note_crowding();
      }
      crowded = core_->crowded();
      deadline = core_->room_deadline().value_or(now + core_->patience);
    }
    wake(core_, wakes);
    if (!crowded) co_return;
    auto crowding = core_->crowding.subscribe();
    if (co_await base::async::with_deadline(crowding.wait_for([](const Crowding& now) { return !now.crowded; }),
                                            *deadline)) {
      co_return;
    }
  }
}

void Hub::add_subscription(HubNumbering::ClientId client, std::string topic) {
  change_chats(core_, client, [&](HubNumbering& numbering) { numbering.add_subscription(client, std::move(topic)); });
}

void Hub::set_subscriptions(HubNumbering::ClientId client, std::optional<std::set<std::string>> topics) {
  change_chats(core_, client, [&](HubNumbering& numbering) { numbering.set_subscriptions(client, std::move(topics)); });
}

void Hub::remove_subscription(HubNumbering::ClientId client, const std::string& topic) {
  change_chats(core_, client, [&](HubNumbering& numbering) { numbering.remove_subscription(client, topic); });
}

// One timer for as long as the deadline stays the same, which for a writer is a whole heartbeat
// interval: a wait bounded by a timer of its own would set one up and cancel it for every batch, each
// time under the reactor's lock and with a completion to run. When it falls it wakes the receiver as a
// message would, and the receiver looks at the clock.
struct HubReceiver::Alarm {
  explicit Alarm(const boost::asio::any_io_executor& executor) : timer(executor) {}

  void set(std::chrono::steady_clock::time_point when, const std::shared_ptr<Signal>& signal) {
    if (armed && *armed == when) return;
    armed = when;
    timer.expires_at(when);  // cancels the wait for the deadline before
    timer.async_wait([signal = std::weak_ptr(signal)](boost::system::error_code error) {
      if (error) return;
      if (const auto woken = signal.lock()) woken->wake.notify_one();
    });
  }

  boost::asio::steady_timer timer;
  std::optional<std::chrono::steady_clock::time_point> armed;
};

HubReceiver::HubReceiver(std::shared_ptr<Hub::Core> core, std::shared_ptr<Signal> signal,
                         HubNumbering::ClientId client, HubNumbering::ConnectionNumber connection)
    : core_(std::move(core)), signal_(std::move(signal)), client_(client), connection_(connection) {}

HubReceiver::~HubReceiver() = default;

std::optional<HubNumbering::Pending> HubReceiver::take() {
  HubNumbering::Pending pending;
  Wakes wakes;
  {
    Hub::Core::Publisher publisher{*core_};
    const auto held = base::sync::write_or_abort(core_->clients);
    const auto found = core_->connections.find(client_);
    if (found != core_->connections.end() && found->second.number == connection_ && found->second.with_writers) {
      pending.standing = core_->numbering.standing(client_, connection_);
    } else {
      core_->settle(Hub::Core::share_of(client_), wakes);
      pending = core_->numbering.take(client_, connection_);
    }
    publisher.noted = core_->note_crowding();
  }
  wake(core_, wakes);
  if (pending.standing != HubNumbering::Standing::attached || !pending.messages.empty()) return pending;
  return std::nullopt;
}

void HubReceiver::write_through(std::shared_ptr<HubOutlet> outlet) {
  Wakes wakes;
  {
    const auto held = base::sync::write_or_abort(core_->clients);
    const auto found = core_->connections.find(client_);
    if (found == core_->connections.end() || found->second.number != connection_) return;
    if (!core_->executor) core_->executor = outlet->executor();
    found->second.outlet = std::move(outlet);
    found->second.with_writers = true;
    core_->ready(client_, wakes);  // what was queued before goes out now
  }
  wake(core_, wakes);
}

std::optional<HubNumbering::Pending> HubReceiver::hand_back() {
  HubNumbering::Pending pending;
  Wakes wakes;
  {
    Hub::Core::Publisher publisher{*core_};
    const auto held = base::sync::write_or_abort(core_->clients);
    core_->settle(Hub::Core::share_of(client_), wakes);
    pending = core_->numbering.take(client_, connection_);
    publisher.noted = core_->note_crowding();
    if (pending.standing == HubNumbering::Standing::attached && pending.messages.empty()) {
      const auto found = core_->connections.find(client_);
      if (found != core_->connections.end() && found->second.number == connection_ && found->second.outlet) {
        found->second.with_writers = true;
      }
    }
  }
  wake(core_, wakes);
  if (pending.standing != HubNumbering::Standing::attached || !pending.messages.empty()) return pending;
  return std::nullopt;
}

// The queue is looked at after a wake, not before each wait: a connection is woken whenever its queue
// gains a first message or closes, and a wake given while nobody waits is kept for the next wait, so a
// queue that holds something always has a wake on its way. That is one turn of the hub's lock per
// batch instead of two, against every producer and the other connections. A wake may find nothing
// (one kept from before a take at the deadline, or the alarm's); the wait then starts again.
boost::asio::awaitable<HubNumbering::Pending> HubReceiver::receive() {
  for (;;) {
    co_await signal_->wake.notified();
    if (auto pending = take()) co_return std::move(*pending);
  }
}

boost::asio::awaitable<std::optional<HubNumbering::Pending>> HubReceiver::receive_until(
    std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) co_return take();
    if (!alarm_) alarm_ = std::make_unique<Alarm>(co_await boost::asio::this_coro::executor);
    alarm_->set(deadline, signal_);
    co_await signal_->wake.notified();
    if (auto pending = take()) co_return pending;
  }
}

}  // namespace relay
