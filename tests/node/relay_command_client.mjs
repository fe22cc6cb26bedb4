// Signs in to a relay as a browser page does, opens /ws with the npm "ws" client, sends one command
// once the first messages are in, and prints the command's response.
// Usage: node relay_command_client.mjs PORT KEY COMMAND_JSON
import { createRequire } from 'node:module';

const WebSocketClient = createRequire(import.meta.url)('ws');
const [port, key, commandText] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const command = JSON.parse(commandText);

const exchange = await fetch(`${base}/api/auth/exchange`, { method: 'POST', headers: { authorization: `Bearer ${key}` } });
const cookie = exchange.headers.get('set-cookie').split(';')[0];
const ticket = (await (await fetch(`${base}/api/ws-ticket`, { method: 'POST', headers: { cookie, 'x-pelorin-csrf': '1' } })).json()).ticket;

const socket = new WebSocketClient(`ws://127.0.0.1:${port}/ws?ticket=${ticket}`);
const response = await new Promise((resolve, reject) => {
  socket.on('message', (data) => {
    const message = JSON.parse(data.toString());
    if (message.type === 'sidebar_state') socket.send(JSON.stringify(command));
    if (message.type === 'response' && message.requestId === command.requestId) resolve(message);
  });
  socket.on('error', reject);
});
socket.close();
console.log(JSON.stringify(response));
