#pragma once
// The bookkeeping of the client hub without its lock and wake-ups: which /ws clients exist, how the
// messages handed to each are numbered, the replay buffers kept for resumable clients, their outgoing
// queues and since when each has been crowded, resume and take-over, and the forgetting of clients
// detached too long. The hub holds one of these under its "clients" lock; nothing here waits, reads a
// clock or touches a socket: the time is handed in.
//
// Numbering: every message handed to a resumable client takes the next number of that client's one
// counter. "transcript_delta" and "sessions_delta" are stream messages: they carry the number as
// "streamSeq", are never kept for replay, and a detached client does not get them at all. Every other
// message carries it as "seq" and the last 512 are kept for replay on resume.
//
// Messages come in written out (HubText) and go to each client as a HubFrame over that one text, so a
// delivery to many clients copies pointers, never JSON.
//
// The clients fall into a fixed number of shares by their ids, one for each of the hub's writers, and
// a broadcast may be delivered share by share, the shares side by side: each share's delivery touches
// its own clients alone. A client whose queue overflows in such a delivery stands dropped from then
// on, and is forgotten for good by the next call that runs alone.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "relay/hub/frame.hpp"

namespace relay {

struct HubTimings {
  // A detached resumable client is forgotten at the first attach or detach this long after it left.
  std::chrono::seconds detached_expiry{300};
  // How long a queue may stay crowded while the producers of a stream wait for it to be taken
  // (Hub::make_room); each queue's time counts from when it became crowded.
  std::chrono::milliseconds patience{2000};
};

class HubNumbering {
 public:
  using ClientId = std::uint64_t;
  using ConnectionNumber = std::uint64_t;
  using Instant = std::chrono::steady_clock::time_point;
  // Fills the span with secure random bytes; false when none can be had.
  using RandomSource = std::function<bool(std::span<std::uint8_t>)>;

  static constexpr std::size_t kReplayBufferLength = 512;
  static constexpr std::size_t kQueueCapacity = 256;
  // A queue holding this many messages or more is crowded: its connection is falling behind.
  static constexpr std::size_t kCrowdedLength = kQueueCapacity / 2;

  struct Attachment {
    ClientId client = 0;
    ConnectionNumber connection = 0;
    bool resumed = false;
    std::optional<std::string> resume_id;  // for "connected"; absent for a client that is not resumable
    std::uint64_t stream_seq = 0;          // the initial snapshot's "streamSeq": the lastSeq resumed from, or 0
    std::vector<HubFrame> replay;          // kept messages numbered after lastSeq, oldest first
    // The connection that held the resumed client until now. Its queue is gone; it must close.
    std::optional<ConnectionNumber> displaced;
  };

  enum class AttachError {
    // A resume id must not be guessable, or another client could take this one over.
    no_random_bytes,
  };

  // What a connection finds when it comes for its messages.
  enum class Standing {
    attached,     // the messages are its to send
    taken_over,   // a newer connection resumed its client
    dropped,      // it holds its client no more (the queue overflowed, or it detached)
  };
  struct Pending {
    Standing standing = Standing::dropped;
    std::vector<HubFrame> messages;
  };

  explicit HubNumbering(RandomSource random, HubTimings timings = {}, std::size_t shares = 1);
  ~HubNumbering();
  HubNumbering(const HubNumbering&) = delete;
  HubNumbering& operator=(const HubNumbering&) = delete;

  // `resume`: absent for a client that is not resumable; "", "1" or "new" for a new resumable client;
  // otherwise the resume id to take over, which succeeds when its client is still kept and
  // `last_seq` lies between the lowest number it can still replay from and its counter.
  std::expected<Attachment, AttachError> attach(std::optional<std::string_view> resume, std::uint64_t last_seq,
                                                Instant now);
  // Only the client's current connection detaches it: a client that is not resumable is forgotten,
  // a resumable one is kept without a queue.
  void detach(ClientId client, ConnectionNumber connection, Instant now);

  // `topic` is the chat of a chat-bound message; `now` is noted for a queue the message makes crowded.
  // Each gives the clients whose connections must now look at their queues: a message went into a
  // queue that was empty, or the client was dropped for a full queue. A connection with messages
  // waiting has been told already.
  std::vector<ClientId> send_to(ClientId client, std::shared_ptr<const HubText> message,
                                std::optional<std::string_view> topic, Instant now);
  std::vector<ClientId> broadcast(const std::shared_ptr<const HubText>& message, std::optional<std::string_view> topic,
                                  Instant now);
  // The broadcast to one share's clients (those whose id modulo the shares is `share`) up to `newest`,
  // the newest client when the message was given: a client attached since never gets it. Adds the
  // clients to wake to `woken`. Deliveries to different shares may run at once, beside each other and
  // beside the takes and const members for their own clients; everything else runs alone.
  void broadcast_share(std::size_t share, const std::shared_ptr<const HubText>& message,
                       std::optional<std::string_view> topic, Instant now, ClientId newest,
                       std::vector<ClientId>& woken);
  // The newest client so far.
  ClientId newest() const;
  // How many clients are kept, attached or not.
  std::size_t size() const;

  // Empties the connection's queue.
  Pending take(ClientId client, ConnectionNumber connection);
  // As take, but the queue and `messages`, empty, change places: a writer that takes many queues
  // again and again hands each one's storage on to the next, and allocates nothing for them.
  Standing take_into(ClientId client, ConnectionNumber connection, std::vector<HubFrame>& messages);
  // Whether take_into would change nothing but this client's own queue: the connection is attached
  // and its queue is not crowded. Such takes, one per client, may run at once beside each other and
  // beside the const members, where everything else here runs alone.
  bool quietly_taken(ClientId client, ConnectionNumber connection) const;
  // How the connection stands, its queue left as it is.
  Standing standing(ClientId client, ConnectionNumber connection) const;
  // Whether the client is still kept (a delivery may have dropped it for a full queue). May run beside
  // the deliveries to the shares.
  bool holds(ClientId client) const;
  // How many connections have a crowded queue.
  std::size_t crowded() const;
  // When the queue crowded longest became crowded; none while no queue is crowded.
  std::optional<Instant> crowded_first() const;
  // Forgets every client whose queue has been crowded since `since` or earlier, as a full queue
  // would; gives them. A queue crowded later is left alone.
  std::vector<ClientId> drop_crowded(Instant since);

  // Without a subscription set a client receives every chat's messages; a set is never left empty.
  void add_subscription(ClientId client, std::string topic);
  void set_subscriptions(ClientId client, std::optional<std::set<std::string>> topics);
  void remove_subscription(ClientId client, const std::string& topic);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace relay
