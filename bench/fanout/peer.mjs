// The peer side of the fan-out benchmark: a plain broadcast relay on the npm `ws` server. Whatever the
// one connection on /publish sends is sent on to every other connection as it came. Prints its port
// once it listens, and ends when its standard input closes.
//
//   node peer.mjs
import { WebSocketServer } from "ws";

const server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
server.on("listening", () => console.log(server.address().port));
server.on("connection", (socket, request) => {
  if (request.url !== "/publish") return;
  socket.on("message", (data, isBinary) => {
    for (const client of server.clients) if (client !== socket) client.send(data, { binary: isBinary });
  });
});
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
