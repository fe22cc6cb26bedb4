// Drives a running http_probe from Node and prints what it saw as one JSON object.
// Usage: node probe_client.mjs fetch|websocket|ws PORT
import { createRequire } from 'node:module';

const [mode, port] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const url = `ws://127.0.0.1:${port}/ws`;

async function viaFetch() {
  const seen = {};
  for (const path of ['/exact', '/echo/a%2Fb', '/tail/x/y%20z', '/tail/', '/Exact']) {
    const answer = await fetch(base + path);
    seen[path] = `${answer.status} ${await answer.text()}`;
  }
  const body = await fetch(base + '/body', { method: 'POST', body: 'x'.repeat(1024) });
  seen['POST /body 1024'] = `${body.status} ${await body.text()}`;
  const over = await fetch(base + '/body', { method: 'POST', body: 'x'.repeat(1025) });
  seen['POST /body 1025'] = `${over.status} ${await over.text()}`;
  const head = await fetch(base + '/exact', { method: 'HEAD' });
  seen['HEAD /exact'] = `${head.status} ${head.headers.get('content-length')} ${await head.text()}`;
  const patch = await fetch(base + '/exact', { method: 'PATCH' });
  seen['PATCH /exact'] = `${patch.status} ${await patch.text()}`;
  return seen;
}

// Node's own WebSocket: echo, the server's ping (answered by the client), the frame count.
function viaGlobalWebSocket() {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    const messages = [];
    ws.onerror = () => reject(new Error('websocket error'));
    ws.onopen = () => ['hello', 'ping-me', 'count'].forEach((text) => ws.send(text));
    ws.onmessage = (event) => {
      messages.push(event.data);
      if (messages.length === 2) ws.close();
    };
    ws.onclose = () => resolve({ messages });
  });
}

// The ws client, which shows control frames: the client's ping is answered, the server's ping
// arrives, and a message over the limit closes the socket.
function viaWs() {
  const WebSocketClient = createRequire(import.meta.url)('ws');
  return new Promise((resolve, reject) => {
    const ws = new WebSocketClient(url);
    const seen = { messages: [], pongs: [], pings: 0 };
    ws.on('error', reject);
    ws.on('open', () => {
      ws.send('first');
      ws.ping('hi');
    });
    ws.on('pong', (data) => {
      seen.pongs.push(data.toString());
      ws.send('ping-me');
    });
    ws.on('ping', () => {
      seen.pings += 1;
      ws.send('count');
    });
    ws.on('message', (data) => {
      seen.messages.push(data.toString());
      if (seen.messages.length === 2) ws.send('x'.repeat(4097));
    });
    ws.on('close', (code) => {
      seen.closeCode = code;
      resolve(seen);
    });
  });
}

const modes = { fetch: viaFetch, websocket: viaGlobalWebSocket, ws: viaWs };
console.log(JSON.stringify(await modes[mode]()));
