#pragma once
// The sandbox-VM routes under /api/boat. Seven JSON routes for the front end and for agents in a chat:
// the list, ensure, attach, detach, create, action and desktop; and the VM's live desktop: its image
// stream and the WebSocket of its input.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "base/http/request.hpp"
#include "base/http/response.hpp"

namespace relay::state {
class Access;
}
namespace relay::boat {
class BoatService;
}

namespace relay::routes::boat {

using Boat = ::relay::boat::BoatService;
using base::http::Request;
using base::http::Response;

// GET: the VMs the caller may see and the chat's binding; a failure of the service is answered 200.
boost::asio::awaitable<Response> list(state::Access& access, Boat& boat, Request& request);
// POST: the bound VM made ready, with what commands reach it by.
boost::asio::awaitable<Response> ensure(state::Access& access, Boat& boat, Request& request);
// POST: binds the chat to a VM (made ready first), which the chat then owns.
boost::asio::awaitable<Response> attach(state::Access& access, Boat& boat, Request& request);
// POST: the chat's binding removed; its VMs stay its own.
boost::asio::awaitable<Response> detach(state::Access& access, Boat& boat, Request& request);

// POST: a new VM at the service, owned by the chat and, asked, bound to it.
boost::asio::awaitable<Response> create(state::Access& access, Boat& boat, Request& request);
// POST: status, resume, stop or extend one VM.
boost::asio::awaitable<Response> action(state::Access& access, Boat& boat, Request& request);
// POST: the URL of the VM's desktop at the service.
boost::asio::awaitable<Response> desktop(state::Access& access, Boat& boat, Request& request);

// GET: ffmpeg's images of the VM's display, passed through from ssh as they come.
boost::asio::awaitable<Response> stream(state::Access& access, std::shared_ptr<Boat> boat, Request& request);
// GET, a WebSocket: each input event replayed on the VM's display; nothing is sent back.
boost::asio::awaitable<Response> input(state::Access& access, std::shared_ptr<Boat> boat, Request& request);

}  // namespace relay::routes::boat
