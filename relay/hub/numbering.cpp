#include "relay/hub/numbering.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <unordered_map>
#include <utility>

#include "base/text/hex.hpp"

namespace relay {
namespace {

constexpr std::size_t kResumeIdBytes = 16;

bool asks_for_new_client(std::string_view resume) { return resume.empty() || resume == "1" || resume == "new"; }

}  // namespace

struct HubNumbering::State {
  struct Client {
    std::optional<std::string> resume_id;
    std::uint64_t seq = 0;           // the last number given to a message for this client
    std::uint64_t replay_floor = 0;  // the number of the newest message that left the replay buffer
    std::deque<std::pair<std::uint64_t, HubFrame>> replay;
    std::optional<Instant> detached_at;
    ConnectionNumber connection = 0;
    // Absent while detached. Always taken whole, so a vector: taking it is a swap of pointers, and the
    // hub's lock, which every writer of a broadcast takes at about the same moment, is held for
    // nothing that allocates or frees.
    std::optional<std::vector<HubFrame>> queue;
    // A single send looks its topic up here; a broadcast uses `followers` instead.
    std::optional<std::set<std::string, std::less<>>> subscriptions;
    std::optional<Instant> crowded_since;  // set while the queue is crowded
    // Its queue overflowed in a delivery to its share: it stands dropped until it is forgotten.
    bool overflowed = false;
  };

  // The clients of one share, and what a delivery to them alone may change.
  struct Share {
    std::vector<std::pair<ClientId, Client*>> members;  // in the order of their ids
    // Its clients whose queue is crowded, the one crowded longest first. Touched only when a queue
    // becomes crowded or stops being so, not for every message.
    std::set<std::pair<Instant, ClientId>> crowded;
    std::vector<ClientId> overflowed;  // to be forgotten by the next call that runs alone
  };

  using Clients = std::unordered_map<ClientId, Client>;

  RandomSource random;
  HubTimings timings;
  // Looked up by id for every client of every delivery and take: hashed, a cache miss or two each.
  std::unordered_map<ClientId, Client> clients;
  std::map<std::string, ClientId, std::less<>> resume_index;
  ClientId next_client = 0;
  ConnectionNumber next_connection = 0;
  std::vector<Share> shares;
  // The clients that have a subscription set, by topic, in the order of their ids: a broadcast walks
  // a topic's list beside the clients, instead of looking into every client's own set (a few cache
  // misses each, for every client of every delta). Every topic of every set is here, and no empty list.
  std::map<std::string, std::vector<ClientId>, std::less<>> followers;

  void follow(ClientId client, const std::string& topic) {
    auto& ids = followers[topic];
    const auto at = std::ranges::lower_bound(ids, client);
    if (at == ids.end() || *at != client) ids.insert(at, client);
  }

  void unfollow(ClientId client, const std::string& topic) {
    const auto found = followers.find(topic);
    if (found == followers.end()) return;
    auto& ids = found->second;
    const auto at = std::ranges::lower_bound(ids, client);
    if (at != ids.end() && *at == client) ids.erase(at);
    if (ids.empty()) followers.erase(found);
  }

  void drop_subscriptions(Clients::iterator found) {
    auto& subscriptions = found->second.subscriptions;
    if (!subscriptions) return;
    for (const auto& topic : *subscriptions) unfollow(found->first, topic);
    subscriptions.reset();
  }

  Share& share_of(ClientId id) { return shares[id % shares.size()]; }

  // Every queue that is emptied, replaced or removed goes through here, so its share's `crowded`
  // stays right.
  void not_crowded(ClientId id, Client& client) {
    if (client.crowded_since) {
      share_of(id).crowded.erase({*client.crowded_since, id});
      client.crowded_since.reset();
    }
  }

  void reset_queue(Clients::iterator found, bool keep) {
    Client& client = found->second;
    not_crowded(found->first, client);
    if (keep) {
      client.queue.emplace();
    } else {
      client.queue.reset();
    }
  }

  void forget(Clients::iterator client) {
    reset_queue(client, false);
    drop_subscriptions(client);
    if (client->second.resume_id) resume_index.erase(*client->second.resume_id);
    auto& members = share_of(client->first).members;
    const auto member = std::ranges::lower_bound(members, client->first, {}, &std::pair<ClientId, Client*>::first);
    if (member != members.end() && member->first == client->first) members.erase(member);
    clients.erase(client);
  }

  // First in every call that runs alone: the clients that overflowed in a share's delivery go for good.
  void forget_overflowed() {
    for (auto& share : shares) {
      for (const auto id : share.overflowed) {
        const auto found = clients.find(id);
        if (found != clients.end()) forget(found);
      }
      share.overflowed.clear();
    }
  }

  void drop_stale(Instant now) {
    for (auto client = clients.begin(); client != clients.end();) {
      const auto& detached_at = client->second.detached_at;
      const bool stale = detached_at && now >= *detached_at &&
                         std::chrono::floor<std::chrono::seconds>(now - *detached_at) >= timings.detached_expiry;
      if (stale) {
        auto next = std::next(client);
        forget(client);
        client = next;
      } else {
        ++client;
      }
    }
  }

  std::optional<std::string> new_resume_id() {
    std::array<std::uint8_t, kResumeIdBytes> bytes{};
    if (!random || !random(bytes)) return std::nullopt;
    return base::hex::encode(bytes);
  }

  Attachment add_client(ConnectionNumber connection, std::optional<std::string> resume_id) {
    const ClientId id = ++next_client;
    Client client;
    client.resume_id = resume_id;
    client.connection = connection;
    client.queue.emplace();
    if (resume_id) resume_index.emplace(*resume_id, id);
    auto& kept = clients.emplace(id, std::move(client)).first->second;
    share_of(id).members.emplace_back(id, &kept);  // the newest id: still in order
    Attachment attachment;
    attachment.client = id;
    attachment.connection = connection;
    attachment.resume_id = std::move(resume_id);
    return attachment;
  }

  std::optional<Attachment> take_over(std::string_view resume, std::uint64_t last_seq, ConnectionNumber connection) {
    const auto indexed = resume_index.find(resume);
    if (indexed == resume_index.end()) return std::nullopt;
    const auto found = clients.find(indexed->second);
    if (found == clients.end()) return std::nullopt;
    Client& client = found->second;
    if (!client.resume_id || last_seq < client.replay_floor || last_seq > client.seq) return std::nullopt;
    Attachment attachment;
    attachment.client = found->first;
    attachment.connection = connection;
    attachment.resumed = true;
    attachment.resume_id = client.resume_id;
    attachment.stream_seq = last_seq;
    for (const auto& [number, message] : client.replay) {
      if (number > last_seq) attachment.replay.push_back(message);
    }
    // The older socket loses its queue here, so there are never two writers for one counter.
    if (client.queue) attachment.displaced = client.connection;
    client.connection = connection;
    reset_queue(found, true);
    client.detached_at.reset();
    return attachment;
  }

  Standing standing(Clients::const_iterator found, ConnectionNumber connection) const {
    if (found == clients.end() || found->second.overflowed) return Standing::dropped;
    if (found->second.connection != connection) return Standing::taken_over;
    return found->second.queue ? Standing::attached : Standing::dropped;
  }

  // For a client that takes the message (no subscription set, or one that holds its topic): gives
  // true when the client's connection must look at its queue. Touches the client's share alone.
  bool deliver(ClientId id, Client& client, const std::shared_ptr<const HubText>& message, Instant now) {
    if (client.overflowed) return false;
    const bool stream = message->stream();
    if (stream && !client.queue) return false;
    std::optional<HubFrame> frame;
    if (client.resume_id) {
      frame.emplace(message, ++client.seq);
      if (!stream) {
        client.replay.emplace_back(client.seq, *frame);
        while (client.replay.size() > kReplayBufferLength) {
          client.replay_floor = client.replay.front().first;
          client.replay.pop_front();
        }
      }
    } else {
      frame.emplace(message);
    }
    if (!client.queue) return false;
    if (client.queue->size() >= kQueueCapacity) {
      not_crowded(id, client);
      client.queue.reset();
      client.overflowed = true;
      share_of(id).overflowed.push_back(id);
      return true;
    }
    client.queue->push_back(std::move(*frame));
    if (client.queue->size() == kCrowdedLength) {
      client.crowded_since = now;
      share_of(id).crowded.emplace(now, id);
    }
    return client.queue->size() == 1;
  }
};

HubNumbering::HubNumbering(RandomSource random, HubTimings timings, std::size_t shares)
    : state_(std::make_unique<State>()) {
  state_->random = std::move(random);
  state_->timings = timings;
  state_->shares.resize(std::max<std::size_t>(shares, 1));
}

HubNumbering::~HubNumbering() = default;

std::expected<HubNumbering::Attachment, HubNumbering::AttachError> HubNumbering::attach(
    std::optional<std::string_view> resume, std::uint64_t last_seq, Instant now) {
  state_->forget_overflowed();
  state_->drop_stale(now);
  const ConnectionNumber connection = ++state_->next_connection;
  if (!resume) return state_->add_client(connection, std::nullopt);
  if (!asks_for_new_client(*resume)) {
    if (auto taken = state_->take_over(*resume, last_seq, connection)) return std::move(*taken);
  }
  auto resume_id = state_->new_resume_id();
  if (!resume_id) return std::unexpected(AttachError::no_random_bytes);
  return state_->add_client(connection, std::move(resume_id));
}

void HubNumbering::detach(ClientId client, ConnectionNumber connection, Instant now) {
  state_->forget_overflowed();
  const auto found = state_->clients.find(client);
  if (found != state_->clients.end() && found->second.connection == connection) {
    if (!found->second.resume_id) {
      state_->forget(found);
    } else {
      state_->reset_queue(found, false);
      found->second.detached_at = now;
    }
  }
  state_->drop_stale(now);
}

std::vector<HubNumbering::ClientId> HubNumbering::send_to(ClientId client, std::shared_ptr<const HubText> message,
                                                          std::optional<std::string_view> topic, Instant now) {
  state_->forget_overflowed();
  const auto found = state_->clients.find(client);
  if (found == state_->clients.end()) return {};
  const auto& subscriptions = found->second.subscriptions;
  if (topic && subscriptions && !subscriptions->contains(*topic)) return {};
  if (!state_->deliver(client, found->second, message, now)) return {};
  state_->forget_overflowed();
  return {client};
}

std::vector<HubNumbering::ClientId> HubNumbering::broadcast(const std::shared_ptr<const HubText>& message,
                                                            std::optional<std::string_view> topic, Instant now) {
  state_->forget_overflowed();
  std::vector<ClientId> woken;
  for (std::size_t share = 0; share < state_->shares.size(); ++share) {
    broadcast_share(share, message, topic, now, state_->next_client, woken);
  }
  state_->forget_overflowed();
  return woken;
}

// The share's clients are walked beside the topic's followers, both in the order of their ids. No
// client is forgotten meanwhile, so neither list changes under the walk.
void HubNumbering::broadcast_share(std::size_t share, const std::shared_ptr<const HubText>& message,
                                   std::optional<std::string_view> topic, Instant now, ClientId newest,
                                   std::vector<ClientId>& woken) {
  static const std::vector<ClientId> kNone;
  const std::vector<ClientId>* following = &kNone;
  if (topic) {
    const auto found = state_->followers.find(*topic);
    if (found != state_->followers.end()) following = &found->second;
  }
  auto follower = following->begin();
  for (const auto& [id, client] : state_->shares[share].members) {
    if (id > newest) break;
    if (topic && client->subscriptions) {
      while (follower != following->end() && *follower < id) ++follower;
      if (follower == following->end() || *follower != id) continue;
    }
    if (state_->deliver(id, *client, message, now)) woken.push_back(id);
  }
}

HubNumbering::ClientId HubNumbering::newest() const { return state_->next_client; }

std::size_t HubNumbering::size() const { return state_->clients.size(); }

HubNumbering::Pending HubNumbering::take(ClientId client, ConnectionNumber connection) {
  Pending pending;
  pending.standing = take_into(client, connection, pending.messages);
  return pending;
}

HubNumbering::Standing HubNumbering::take_into(ClientId client, ConnectionNumber connection,
                                               std::vector<HubFrame>& messages) {
  const auto found = state_->clients.find(client);
  const auto standing = state_->standing(found, connection);
  if (standing != Standing::attached) return standing;
  std::swap(*found->second.queue, messages);
  state_->not_crowded(client, found->second);
  return standing;
}

bool HubNumbering::quietly_taken(ClientId client, ConnectionNumber connection) const {
  const auto found = state_->clients.find(client);
  return state_->standing(found, connection) == Standing::attached && !found->second.crowded_since;
}

HubNumbering::Standing HubNumbering::standing(ClientId client, ConnectionNumber connection) const {
  return state_->standing(state_->clients.find(client), connection);
}

bool HubNumbering::holds(ClientId client) const {
  const auto found = state_->clients.find(client);
  return found != state_->clients.end() && !found->second.overflowed;
}

std::size_t HubNumbering::crowded() const {
  std::size_t count = 0;
  for (const auto& share : state_->shares) count += share.crowded.size();
  return count;
}

std::optional<HubNumbering::Instant> HubNumbering::crowded_first() const {
  std::optional<Instant> first;
  for (const auto& share : state_->shares) {
    if (!share.crowded.empty() && (!first || share.crowded.begin()->first < *first)) first = share.crowded.begin()->first;
  }
  return first;
}

// Longest crowded first across the shares, as one list would give them.
std::vector<HubNumbering::ClientId> HubNumbering::drop_crowded(Instant since) {
  state_->forget_overflowed();
  std::vector<std::pair<Instant, ClientId>> due;
  for (const auto& share : state_->shares) {
    for (const auto& crowded : share.crowded) {
      if (crowded.first > since) break;
      due.push_back(crowded);
    }
  }
  std::ranges::sort(due);
  std::vector<ClientId> dropped;
  for (const auto& [since_when, id] : due) {
    dropped.push_back(id);
    state_->forget(state_->clients.find(id));  // takes it out of its share's `crowded`
  }
  return dropped;
}

void HubNumbering::add_subscription(ClientId client, std::string topic) {
  state_->forget_overflowed();
  const auto found = state_->clients.find(client);
  if (found == state_->clients.end()) return;
  auto& subscriptions = found->second.subscriptions;
  if (!subscriptions) subscriptions.emplace();
  state_->follow(client, topic);
  subscriptions->insert(std::move(topic));
}

void HubNumbering::set_subscriptions(ClientId client, std::optional<std::set<std::string>> topics) {
  state_->forget_overflowed();
  const auto found = state_->clients.find(client);
  if (found == state_->clients.end()) return;
  state_->drop_subscriptions(found);
  if (!topics || topics->empty()) return;
  found->second.subscriptions.emplace(topics->begin(), topics->end());
  for (const auto& topic : *topics) state_->follow(client, topic);
}

void HubNumbering::remove_subscription(ClientId client, const std::string& topic) {
  state_->forget_overflowed();
  const auto found = state_->clients.find(client);
  if (found == state_->clients.end()) return;
  auto& subscriptions = found->second.subscriptions;
  if (!subscriptions) return;
  subscriptions->erase(topic);
  state_->unfollow(client, topic);
  if (subscriptions->empty()) subscriptions.reset();
}

}  // namespace relay
