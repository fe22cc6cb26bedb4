#include "base/http/detail/curl_multi.hpp"

#include <poll.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <type_traits>
#include <memory>
#include <unordered_map>
#include <utility>

#include "base/async/detail/own_strand.hpp"
#include "base/async/detail/resume.hpp"
#include "base/http/detail/curl_library.hpp"
#include "base/log.hpp"

namespace base::http::detail {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;

class Multi;

// One transfer, shared by its awaiting coroutine, which may cancel it from its own strand, and the multi.
struct Job {
  CURL* easy = nullptr;
  std::move_only_function<void(CURLcode)> resume;  // empty once it has been called
  bool cancelled = false;                          // on the multi's strand only
};

// A socket libcurl wants watched. The descriptor is libcurl's own socket, released rather than closed
// when the watch ends: libcurl closes its sockets itself, after it has said it is done with them.
struct Watch {
  explicit Watch(const asio::strand<asio::io_context::executor_type>& strand, curl_socket_t socket)
      : socket(socket), descriptor(strand) {}
  ~Watch() { static_cast<void>(descriptor.release()); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  curl_socket_t socket;
  asio::posix::stream_descriptor descriptor;
  int wanted = 0;        // CURL_POLL_IN, CURL_POLL_OUT or CURL_POLL_INOUT
  bool reading = false;  // a wait for readability is pending
  bool writing = false;
};

class Multi final : public asio::io_context::service {
 public:
  static asio::io_context::id id;

  // Made by the first transfer of its context, which has loaded libcurl.
  explicit Multi(asio::io_context& context)
      : asio::io_context::service(context),
        curl_(*curl_library()),
        strand_(asio::make_strand(context)),
        timer_(strand_),
        anchor_(strand_),
        multi_(curl_.multi_init()) {
    if (multi_ == nullptr) return;
    curl_.multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Multi::on_socket);
    curl_.multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_.multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Multi::on_timer);
    curl_.multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  }
  ~Multi() override { close(); }

  bool usable() const { return multi_ != nullptr; }

  // Both from any thread.
  void start(std::shared_ptr<Job> job) {
    asio::post(strand_, [this, job = std::move(job)] { add(job); });
  }
  void cancel(std::shared_ptr<Job> job) {
    asio::post(strand_, [this, job = std::move(job)] {
      if (!jobs_.contains(job->easy)) {
        job->cancelled = true;  // not added yet, or already done
        return;
      }
      finish(job->easy, CURLE_ABORTED_BY_CALLBACK);
    });
  }

 private:
  // The io_context is going away: every transfer is taken out before its coroutine, which owns the
  // handle, is destroyed with the handler that would have resumed it.
  void shutdown() override { close(); }

  void close() {
    if (multi_ == nullptr) return;
    curl_.multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_.multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, nullptr);
    // A job's handler holds its coroutine, which holds the job: the handler goes first, unrun.
    for (const auto& [easy, job] : jobs_) {
      curl_.multi_remove_handle(multi_, easy);
      job->resume = nullptr;
    }
    jobs_.clear();
    watches_.clear();
    timer_.cancel();
    curl_.multi_cleanup(std::exchange(multi_, nullptr));
  }

  void add(const std::shared_ptr<Job>& job) {
    if (job->cancelled) return resume(*job, CURLE_ABORTED_BY_CALLBACK);
    if (curl_.multi_add_handle(multi_, job->easy) != CURLM_OK) return resume(*job, CURLE_FAILED_INIT);
    jobs_.emplace(job->easy, job);
  }

  void finish(CURL* easy, CURLcode code) {
    const auto found = jobs_.find(easy);
    if (found == jobs_.end()) return;
    auto job = std::move(found->second);
    jobs_.erase(found);
    curl_.multi_remove_handle(multi_, easy);
    resume(*job, code);
  }

  static void resume(Job& job, CURLcode code) {
    if (auto resume = std::exchange(job.resume, nullptr)) resume(code);
  }

  // libcurl's calls; never a socket action from inside them.
  static int on_socket(CURL*, curl_socket_t socket, int what, void* user, void* known) {
    auto& self = *static_cast<Multi*>(user);
    if (what == CURL_POLL_REMOVE) {
      self.watches_.erase(socket);
      return 0;
    }
    auto& watch = self.watches_[socket];
    // Without libcurl's pointer the socket is new, even where a stale watch has the same number.
    if (!watch || known == nullptr) {
      watch = std::make_shared<Watch>(self.strand_, socket);
      error_code failed;
      watch->descriptor.assign(socket, failed);
      if (failed) {
        base::log::get("http")->error("cannot watch an outbound socket: {}", failed.message());
        self.watches_.erase(socket);
        return -1;  // ends the transfers, which is better than leaving them to hang
      }
      self.curl_.multi_assign(self.multi_, socket, watch.get());
    }
    watch->wanted = what;
    self.arm(watch);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto& self = *static_cast<Multi*>(user);
    if (timeout_ms < 0) {
      self.timer_.cancel();
      return 0;
    }
    self.timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    self.timer_.async_wait(asio::bind_executor(self.strand_, [&self](error_code failed) {
      if (!failed) self.act(CURL_SOCKET_TIMEOUT, 0);
    }));
    return 0;
  }

  // The reactor watches edge-triggered, and a wait started after an edge misses it: what the socket
  // already holds (libcurl need not read everything it is given) is found by asking it directly.
  void arm(const std::shared_ptr<Watch>& watch) {
    const bool in = (watch->wanted & CURL_POLL_IN) != 0;
    const bool out = (watch->wanted & CURL_POLL_OUT) != 0;
    if (in && !watch->reading) {
      watch->reading = true;
      wait(watch, asio::posix::stream_descriptor::wait_read, CURL_CSELECT_IN);
    }
    if (out && !watch->writing) {
      watch->writing = true;
      wait(watch, asio::posix::stream_descriptor::wait_write, CURL_CSELECT_OUT);
    }
    pollfd ready{watch->socket, static_cast<short>((in ? POLLIN : 0) | (out ? POLLOUT : 0)), 0};
    if (::poll(&ready, 1, 0) != 1) return;
    const int flags = ((ready.revents & POLLIN) != 0 ? CURL_CSELECT_IN : 0) |
                      ((ready.revents & POLLOUT) != 0 ? CURL_CSELECT_OUT : 0) |
                      ((ready.revents & (POLLERR | POLLHUP)) != 0 ? CURL_CSELECT_ERR : 0);
    asio::post(strand_, [this, weak = std::weak_ptr(watch), flags] {
      if (const auto current = live(weak)) act_on(current, flags);
    });
  }

  void wait(const std::shared_ptr<Watch>& watch, asio::posix::stream_descriptor::wait_type type, int flag) {
    watch->descriptor.async_wait(type, asio::bind_executor(strand_, [this, weak = std::weak_ptr(watch), flag](error_code failed) {
      if (failed == asio::error::operation_aborted) return;
      const auto current = live(weak);
      if (!current) return;
      (flag == CURL_CSELECT_IN ? current->reading : current->writing) = false;
      act_on(current, failed ? CURL_CSELECT_ERR : flag);
    }));
  }

  // The watch, while it is still the one of its socket.
  std::shared_ptr<Watch> live(const std::weak_ptr<Watch>& weak) const {
    auto watch = weak.lock();
    if (!watch) return nullptr;
    const auto found = watches_.find(watch->socket);
    return found != watches_.end() && found->second == watch ? watch : nullptr;
  }

  void act_on(const std::shared_ptr<Watch>& watch, int flags) {
    act(watch->socket, flags);
    if (live(watch)) arm(watch);
  }

  void act(curl_socket_t socket, int flags) {
    int running = 0;
    curl_.multi_socket_action(multi_, socket, flags, &running);
    int left = 0;
    while (CURLMsg* message = curl_.multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
    }
  }

  const CurlLibrary& curl_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer timer_;
  // Made here, before this service is registered, so that the descriptor service it belongs to is
  // shut down and destroyed after this one, whose watches hold its descriptors.
  asio::posix::stream_descriptor anchor_;
  CURLM* multi_;
  std::unordered_map<CURL*, std::shared_ptr<Job>> jobs_;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
};

asio::io_context::id Multi::id;

// The io_context beneath the executor's strands, if it runs on one.
asio::io_context* io_context_of(asio::any_io_executor executor) {
  executor = base::async::detail::pool_beneath(std::move(executor));
  if (const auto* plain = executor.target<asio::io_context::executor_type>()) return &plain->context();
  using Tracked = decltype(asio::prefer(std::declval<asio::io_context::executor_type>(),
                                        asio::execution::outstanding_work.tracked));
  if (const auto* tracked = executor.target<Tracked>()) return &tracked->context();
  return nullptr;
}

}  // namespace

asio::awaitable<CURLcode> run_transfer(CURL* easy) {
  auto* context = io_context_of(co_await asio::this_coro::executor);
  if (context == nullptr) co_return CURLE_FAILED_INIT;
  Multi& multi = asio::use_service<Multi>(*context);
  if (!multi.usable()) co_return CURLE_FAILED_INIT;

  auto job = std::make_shared<Job>();
  job->easy = easy;
  auto slot = (co_await asio::this_coro::cancellation_state).slot();
  if (slot.is_connected()) slot.assign([&multi, job](asio::cancellation_type) { multi.cancel(job); });
  auto initiate = [&multi, job](auto handler) {
    job->resume = base::async::detail::Resume<decltype(handler)>(std::move(handler));
    multi.start(job);
  };
  const CURLcode code =
      co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(CURLcode)>(std::move(initiate), asio::use_awaitable);
  if (slot.is_connected()) slot.clear();
  co_return code;
}

}  // namespace base::http::detail
