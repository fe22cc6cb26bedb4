/*
 * Carries numbered commands to the browser and sorts what comes back into replies and events. A
 * call registers a one-shot slot under its id in Shared, then queues its text; the writer task
 * sends the queue, and the reader task hands each message to route, which fills the slot or
 * broadcasts the event. When reading ends, the reader marks the client closed, fails the waiting
 * calls and announces the disconnection, in that order. The pending map is touched only under
 * Shared's lock.
 */
#include "relay/browser/cdp.hpp"

#include <boost/asio/this_coro.hpp>

#include <mutex>
#include <unordered_map>
#include <utility>

#include "base/async/detail/own_strand.hpp"
#include "base/async/oneshot.hpp"
#include "base/async/task.hpp"
#include "base/json/object_writer.hpp"
#include "base/json/parse.hpp"
#include "relay/browser/keeper/connect.hpp"

namespace relay::browser {

namespace asio = boost::asio;

// Owned jointly by the client, the reader task and each registered call, so it lives until the
// last of them lets go.
struct Cdp::Shared {
  std::mutex lock;  // held for one insert, removal or drain of pending
  std::unordered_map<std::uint64_t, base::async::OneShotSender<cdp::Outcome>> pending;
  std::atomic<bool> closed{false};  // read anywhere; set once, under the lock, just before the drain
  base::async::Broadcast<cdp::SharedEvent> events{1024};
};

namespace {

constexpr std::string_view kClosed = "the browser closed";
constexpr std::string_view kRefused = "the browser refused the command";

// Without a session the "sessionId" member is left out entirely, which addresses the command to
// the browser rather than a page.
std::string request_text(std::uint64_t id, std::string_view method, const nlohmann::json& params,
                         const std::optional<std::string>& session) {
  base::json::ObjectWriter out;
  out.unsigned_integer("id", id).string("method", method).value("params", params);
  if (session) out.string("sessionId", *session);
  return std::move(out).finish();
}

// An error wins over a result. One without a message text becomes the general refusal, and a reply
// with neither member counts as success with a null value.
cdp::Outcome reply_outcome(const nlohmann::json& reply) {
  if (const auto error = reply.find("error"); error != reply.end()) {
    if (error->is_object()) {
      const auto message = error->find("message");
      if (message != error->end() && message->is_string()) return std::unexpected(message->get<std::string>());
    }
    return std::unexpected(std::string(kRefused));
  }
  if (const auto result = reply.find("result"); result != reply.end()) return *result;
  return nullptr;
}

cdp::Event event_of(const nlohmann::json& message, std::string method) {
  cdp::Event event{std::move(method), std::nullopt, nullptr};
  if (const auto session = message.find("sessionId"); session != message.end() && session->is_string())
    event.session = session->get<std::string>();
  if (const auto params = message.find("params"); params != message.end()) event.params = *params;
  return event;
}

// One incoming message: a reply to a waiting caller, an event for the subscribers, or nothing.
void route(const nlohmann::json& message, Cdp::Shared& shared) {
  if (!message.is_object()) return;
  // An unsigned id marks a reply, even if the message also has a method. Ids nobody waits for are
  // dropped here: those of send, and of calls that already gave up.
  if (const auto id = message.find("id"); id != message.end() && id->is_number_unsigned()) {
    std::optional<base::async::OneShotSender<cdp::Outcome>> slot;
    {
      std::lock_guard held(shared.lock);
      if (auto found = shared.pending.find(id->get<std::uint64_t>()); found != shared.pending.end()) {
        // The slot leaves the map under the lock but is answered after its release, so neither
        // building the outcome nor waking the caller holds up other calls.
        slot.emplace(std::move(found->second));
        shared.pending.erase(found);
      }
    }
    if (slot) slot->send(reply_outcome(message));
    return;
  }
  if (const auto method = message.find("method"); method != message.end() && method->is_string())
    shared.events.send(std::make_shared<const cdp::Event>(event_of(message, method->get<std::string>())));
}

asio::awaitable<void> write_loop(std::shared_ptr<MessageStream> stream, base::async::UnboundedReceiver<std::string> outbox) {
  for (;;) {
    auto text = co_await outbox.receive();
    // An ended queue and a failed write both leave the loop, and both go on to finish the writing
    // side.
    if (!text) break;
    const bool written = co_await stream->write(*text);
    if (!written) break;
  }
  // The keeper then lets the connection go, and the reader sees its end.
  stream->finish_writing();
}

asio::awaitable<void> read_loop(std::shared_ptr<MessageStream> stream, std::shared_ptr<Cdp::Shared> shared) {
  for (;;) {
    const auto text = co_await stream->read();
    if (!text) break;
    // Text that is not JSON is skipped and reading goes on; only the end of the stream leaves the
    // loop.
    if (const auto message = base::json::parse(*text)) route(*message, *shared);
  }
  {
    // Marking the end and draining happen in one hold of the lock. Were it released in between, a
    // finishing call could alter the map during the drain's steps.
    std::lock_guard held(shared->lock);
    shared->closed.store(true);
    for (auto& [id, slot] : shared->pending) slot.send(std::unexpected(std::string(kClosed)));
    shared->pending.clear();
  }
  // Sent after the drain, so a subscriber that sees this event already finds closed() true and the
  // old calls failed. It also follows all events read before the end.
  shared->events.send(std::make_shared<const cdp::Event>(cdp::Event{std::string(cdp::kDisconnected), std::nullopt, nullptr}));
  // Nothing can send an event any more.
  shared->events.close();
}

}  // namespace

asio::awaitable<std::expected<std::shared_ptr<Cdp>, std::string>> Cdp::connect(std::filesystem::path socket,
                                                                                cdp::Timings timings) {
  // Both tasks run on this one strand, so their steps on the shared stream never overlap.
  const auto strand = base::async::detail::own_strand(co_await asio::this_coro::executor);
  auto connected = co_await keeper::connect(strand, std::move(socket), timings.connect, cdp::kMessageLimit);
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  auto stream = std::make_shared<MessageStream>(std::move(*connected));
  auto shared = std::make_shared<Shared>();
  auto [outbox, queued] = base::async::unbounded_channel<std::string>();
  // Each detached task holds its own reference to the stream, so the stream outlives this function
  // and stays until both loops have ended.
  base::async::spawn_beside(strand, write_loop(stream, std::move(queued))).detach();
  base::async::spawn_beside(strand, read_loop(stream, shared)).detach();
  co_return std::make_shared<Cdp>(std::move(outbox), std::move(shared), timings);
}

Cdp::Cdp(base::async::UnboundedSender<std::string> outbox, std::shared_ptr<Shared> shared, cdp::Timings timings)
    : outbox_(std::move(outbox)), shared_(std::move(shared)), timings_(timings) {}

Cdp::~Cdp() = default;

bool Cdp::closed() const { return shared_->closed.load(); }

base::async::BroadcastReceiver<cdp::SharedEvent> Cdp::subscribe() const { return shared_->events.subscribe(); }

// The id is taken but never put in pending, so route finds no slot for the reply and drops it.
void Cdp::send(std::string method, nlohmann::json params, std::optional<std::string> session) {
  (void)outbox_.send(request_text(take_id(), method, params, session));
}

asio::awaitable<cdp::Outcome> Cdp::call(std::string method, nlohmann::json params, std::optional<std::string> session,
                                        std::optional<std::chrono::milliseconds> limit) {
  return exchange(std::move(method), std::move(params), std::move(session), limit.value_or(timings_.answer));
}

asio::awaitable<cdp::Outcome> Cdp::exchange(std::string method, nlohmann::json params, std::optional<std::string> session,
                                            std::chrono::milliseconds limit) {
  // The counter is atomic, so calls made at once from several threads get different ids and cannot
  // receive each other's replies.
  const std::uint64_t id = take_id();
  auto [slot, reply] = base::async::oneshot<cdp::Outcome>();
  // The reader marks the end under this lock before it fails the waiters, so a waiter is either
  // registered in time to be failed or sees the end here: none waits for a reply that cannot come.
  const bool registered = [&] {
    std::lock_guard held(shared_->lock);
    if (shared_->closed.load()) return false;
    // Registering comes before queueing the text; the other way round, a quick reply could arrive
    // before its slot and be lost.
    shared_->pending.emplace(id, std::move(slot));
    return true;
  }();
  if (!registered) co_return std::unexpected(std::string(kClosed));
  // However the wait ends (a reply, the limit, the caller giving up), no waiter is left behind.
  struct Forget {
    // A reference of its own, because the client may be destroyed while this call is suspended.
    // Erasing an id that route or the drain already removed does nothing.
    std::shared_ptr<Shared> shared;
    std::uint64_t id;
    ~Forget() {
      std::lock_guard held(shared->lock);
      shared->pending.erase(id);
    }
  } forget{shared_, id};
  if (!outbox_.send(request_text(id, method, params, session))) co_return std::unexpected(std::string(kClosed));
  auto outcome = co_await reply.receive_until(std::chrono::steady_clock::now() + limit);
  // The wait has three ends: nothing by the limit, a slot dropped without an answer, or an
  // outcome. That outcome may itself be an error, such as the browser's refusal, and is passed on
  // as it is. A command that timed out was queued all the same, so the browser may still carry it
  // out.
  if (!outcome) co_return std::unexpected("the browser did not answer " + method);
  if (!*outcome) co_return std::unexpected(std::string(kClosed));
  co_return std::move(**outcome);
}

}  // namespace relay::browser
