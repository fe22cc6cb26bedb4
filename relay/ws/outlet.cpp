/*
 * Adapts a client's WebSocket to the HubOutlet interface by passing each call on to the socket it
 * holds.
 */
#include "relay/ws/outlet.hpp"

#include <type_traits>
#include <utility>

namespace relay::ws {

namespace {

// write_held hands its span on unchanged, which compiles only while both names mean the same type.
static_assert(std::is_same_v<HubOutlet::Pieces, base::http::TextPieces>);

class SocketOutlet final : public HubOutlet {
 public:
  explicit SocketOutlet(base::http::WebSocket socket) : socket_(std::move(socket)) {}

  bool try_hold() override { return socket_.try_hold_writes(); }
  void write_held(std::span<const Pieces> messages) override { socket_.write_held(messages); }
  boost::asio::any_io_executor executor() const override { return socket_.context(); }

 private:
  base::http::WebSocket socket_;
};

}  // namespace

std::shared_ptr<HubOutlet> outlet(base::http::WebSocket socket) { return std::make_shared<SocketOutlet>(std::move(socket)); }

}  // namespace relay::ws
