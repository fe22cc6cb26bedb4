// Signs in to a relay as a browser page does, opens /ws with the npm "ws" client and prompts a new
// chat; prints what it saw as one JSON object.
// Usage: node relay_prompt_client.mjs prompt|silent PORT KEY CWD
import { createRequire } from 'node:module';

const WebSocketClient = createRequire(import.meta.url)('ws');
const [mode, port, key, cwd] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;

async function wsTicket() {
  const exchange = await fetch(`${base}/api/auth/exchange`, { method: 'POST', headers: { authorization: `Bearer ${key}` } });
  const cookie = exchange.headers.get('set-cookie').split(';')[0];
  const answer = await fetch(`${base}/api/ws-ticket`, { method: 'POST', headers: { cookie, 'x-pelorin-csrf': '1' } });
  return (await answer.json()).ticket;
}

// Creates a chat, watches it and prompts it; ends when the agent has settled.
function prompt(socket) {
  return new Promise((resolve, reject) => {
    const seen = { response: null, events: 0, deltas: 0, kinds: [] };
    let chat = null;
    const send = (command) => socket.send(JSON.stringify(command));
    socket.on('message', (data) => {
      const message = JSON.parse(data.toString());
      seen.kinds.push(message.type === 'rpc_event' ? `rpc_event:${message.event.type}` : `${message.type}:${message.requestId ?? ''}`);
      if (message.type === 'sidebar_state') send({ type: 'create_session', cwd, requestId: 'create' });
      if (message.type === 'response' && message.requestId === 'create') {
        chat = message.data.sessionId;
        send({ type: 'subscribe_transcript', sessionId: chat, requestId: 'watch' });
      }
      // Commands run side by side: prompting before the watch is answered could miss the first events.
      if (message.type === 'response' && message.requestId === 'watch') {
        send({ type: 'prompt', sessionId: chat, message: 'hello from node', requestId: 'prompt' });
      }
      if (message.type === 'response' && message.requestId === 'prompt') seen.response = message;
      if (message.type === 'rpc_event' && message.sessionId === chat) seen.events += 1;
      if (message.type === 'transcript_delta' && message.sessionId === chat) seen.deltas += 1;
      if (message.type === 'rpc_event' && message.sessionId === chat && message.event.type === 'agent_settled') {
        socket.close();
        resolve(seen);
      }
    });
    socket.on('error', reject);
    // A socket the relay dropped, or a chat that never settles, shows what came before.
    socket.on('close', (code) => reject(new Error(`closed (${code}) before agent_settled: ${JSON.stringify(seen)}`)));
    setTimeout(() => reject(new Error(`no agent_settled: ${JSON.stringify(seen)}`)), 30000).unref();
  });
}

// Answers no ping and sends nothing: the relay must close the socket after its read time-out.
function silent(socket) {
  return new Promise((resolve) => {
    const opened = Date.now();
    socket.on('close', () => resolve({ closedAfterMs: Date.now() - opened }));
  });
}

const socket = new WebSocketClient(`ws://127.0.0.1:${port}/ws?ticket=${await wsTicket()}`, { autoPong: mode !== 'silent' });
console.log(JSON.stringify(await (mode === 'silent' ? silent(socket) : prompt(socket))));
