#pragma once
// The browser's keeper, a process of its own between the relay and the browser. It starts the browser
// with the DevTools protocol on a pipe (the browser's descriptors 3 and 4) instead of a TCP port, and
// serves that pipe on an owner-only Unix socket, so that only this user's processes reach the browser
// and a restarted relay finds it again. It lives exactly as long as the browser: when the browser ends,
// the keeper removes its socket and ends; when the keeper is told to end (SIGTERM, SIGINT), it closes
// the pipe, which ends the browser.
//
//   <executable> --browser-keeper SOCKET BROWSER [ARGUMENT ...]
//
// Its first line on standard output says how the start went: the browser's process id once the socket
// listens and the browser runs, or else the reason it could not start ("<browser> did not start: ...").
#include <span>
#include <string>
#include <string_view>

namespace relay::browser::keeper {

// The argument that makes an executable the keeper, before anything else of it starts.
inline constexpr std::string_view kRole = "--browser-keeper";

// The keeper's whole run, given the arguments after kRole; the process's exit status.
int run(std::span<const std::string> arguments);

}  // namespace relay::browser::keeper
