#include "relay/legacy_hosts/agent.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <optional>
#include <system_error>
#include <utility>

#include "base/async/deadline.hpp"
#include "base/json/members.hpp"
#include "base/json/parse.hpp"
#include "base/os_error.hpp"
#include "base/sync/fatal_lock.hpp"

namespace asio = boost::asio;
using nlohmann::json;

namespace relay::legacy_hosts {
namespace {

// Takes a request's waiter out of the map however the request ends, its cancellation included.
class WaiterRemoval {
 public:
  WaiterRemoval(Agent& agent, std::string id) : agent_(agent), id_(std::move(id)) {}
  WaiterRemoval(const WaiterRemoval&) = delete;
  WaiterRemoval& operator=(const WaiterRemoval&) = delete;
  ~WaiterRemoval() {
    std::optional<base::async::OneShotSender<json>> removed;  // dropped with the lock released
    const auto held = base::sync::lock_or_abort(agent_.waiters_lock);
    const auto found = agent_.waiters.find(id_);
    if (found == agent_.waiters.end()) return;
    removed.emplace(std::move(found->second));
    agent_.waiters.erase(found);
  }

 private:
  Agent& agent_;
  const std::string id_;
};

const ApiError kStopped{500, "the previous version's agent stopped"};

// A reply whose "success" is not the boolean true is the Pi's refusal.
std::expected<json, ApiError> judged(json reply) {
  if (base::json::flag_or(reply, "success", false)) return reply;
  if (const auto* error = base::json::text_member(reply, "error")) return std::unexpected(ApiError{400, *error});
  return std::unexpected(ApiError{400, "Pi rejected the command"});
}

bool is_string(const json& object, const char* key, const char* text) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() && found->get_ref<const std::string&>() == text;
}

}  // namespace

Agent::Agent(std::string session_id, std::int32_t pid, pid_t host, std::shared_ptr<base::net::UnixSocket> connection,
             std::chrono::milliseconds request_limit)
    : connection(std::move(connection)),
      session_id_(std::move(session_id)),
      pid_(pid),
      host_(host),
      request_limit_(request_limit) {}

Agent::~Agent() {
  if (!connection) return;
  boost::system::error_code ignored;
  connection->shutdown(base::net::UnixSocket::shutdown_send, ignored);
}

asio::awaitable<std::expected<void, ApiError>> Agent::send_line(const json& value) {
  std::string line;
  try {
    line = value.dump();
  } catch (const json::exception& failure) {
    co_return std::unexpected(ApiError{500, failure.what()});
  }
  line.push_back('\n');
  auto held = co_await writer.lock();
  auto [error, written] = co_await asio::async_write(*connection, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
  if (!error) co_return std::expected<void, ApiError>{};
  // A line cut off halfway would run into the next writer's line: nothing more is written then.
  if (written > 0) {
    boost::system::error_code ignored;
    connection->shutdown(base::net::UnixSocket::shutdown_send, ignored);
  }
  co_return std::unexpected(ApiError{500, base::os_error_text(std::error_code(error.value(), std::system_category()))});
}

asio::awaitable<std::expected<json, ApiError>> Agent::request(json command) {
  // The limit counts from here, so a wait for the write lock counts too.
  const auto deadline = std::chrono::steady_clock::now() + request_limit_;
  if (!command.is_object()) co_return std::unexpected(ApiError{500, "a Pi command is a JSON object"});
  std::string id = "legacy-" + std::to_string(++next_request);
  command["id"] = id;
  auto [sender, reply] = base::async::oneshot<json>();
  {
    // Registered before the write, so that no reply can come too early to find its waiter.
    const auto held = base::sync::lock_or_abort(waiters_lock);
    if (host_ended_) co_return std::unexpected(kStopped);
    waiters.insert_or_assign(id, std::move(sender));
  }
  WaiterRemoval removal(*this, std::move(id));
  auto outcome = co_await base::async::with_deadline(send_and_wait(command, reply), deadline);
  if (!outcome) co_return std::unexpected(ApiError{500, "the previous version's agent did not answer"});
  co_return std::move(*outcome);
}

asio::awaitable<std::expected<json, ApiError>> Agent::send_and_wait(const json& command,
                                                                   base::async::OneShotReceiver<json>& reply) {
  auto sent = co_await send_line(command);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto received = co_await reply.receive();
  if (!received) co_return std::unexpected(kStopped);
  co_return judged(std::move(*received));
}

void Agent::on_stdout(const pi::EventSink& sink, std::string_view payload) {
  // Output that is not a JSON object is dropped without a word.
  json value = base::json::parse(payload).value_or(nullptr);
  if (!value.is_object()) return;
  if (is_string(value, "type", "response")) {
    const auto id = value.find("id");
    if (id != value.end() && id->is_string()) {
      std::optional<base::async::OneShotSender<json>> waiter;
      {
        const auto held = base::sync::lock_or_abort(waiters_lock);
        const auto found = waiters.find(id->get_ref<const std::string&>());
        if (found != waiters.end()) {
          waiter.emplace(std::move(found->second));
          waiters.erase(found);
        }
      }
      // A waiter that stopped listening just loses the reply.
      if (waiter) {
        waiter->send(std::move(value));
        return;
      }
    }
  }
  if (is_string(value, "type", "agent_end")) ended.notify_one();
  if (sink) sink(session_id_, value);
}

void Agent::drop_waiters() {
  std::unordered_map<std::string, base::async::OneShotSender<json>> dropped;  // with the lock released
  const auto held = base::sync::lock_or_abort(waiters_lock);
  host_ended_ = true;
  dropped.swap(waiters);
}

}  // namespace relay::legacy_hosts
