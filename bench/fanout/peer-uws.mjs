// A peer of the fan-out benchmark: a pub/sub relay on uWebSockets (its published binaries for Node).
// Every connection but the one on /publish subscribes to the chat's topic, and whatever the publisher
// sends is published to the topic as it came. Prints its port once it listens, and ends when its
// standard input closes.
//
//   node peer-uws.mjs
import uWS from "@btc-vision/uwebsockets.js";

const topic = "chat";
const app = uWS.App();
app.ws("/*", {
  compression: uWS.DISABLED,
  maxPayloadLength: 64 * 1024 * 1024,
  maxBackpressure: 64 * 1024 * 1024,
  idleTimeout: 0,
  upgrade: (response, request, context) => {
    response.upgrade({ publisher: request.getUrl() === "/publish" }, request.getHeader("sec-websocket-key"),
                     request.getHeader("sec-websocket-protocol"), request.getHeader("sec-websocket-extensions"), context);
  },
  open: (socket) => {
    if (!socket.getUserData().publisher) socket.subscribe(topic);
  },
  message: (socket, message, isBinary) => {
    app.publish(topic, message, isBinary);
  },
});
app.listen("127.0.0.1", 0, (listening) => {
  if (!listening) process.exit(1);
  console.log(uWS.us_socket_local_port(listening));
});
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
