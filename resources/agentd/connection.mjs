// One client connection: the hello, the proof of the spawn secret, then calls, each answered by exactly
// one result frame. A connection that breaks the protocol is closed without an answer.
import { timingSafeEqual } from 'node:crypto';
import { encodeFrame, FrameError, FrameReader } from './frames.mjs';
import { AgentdError } from './sessions.mjs';
import { methods } from './methods.mjs';

function sameSecret(given, held) {
  if (typeof given !== 'string' || held === null) return false;
  const a = Buffer.from(given, 'utf8');
  const b = Buffer.from(held, 'utf8');
  return a.length === b.length && timingSafeEqual(a, b);
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export class Connection {
  #socket;
  #daemon;
  #secret;
  #reader = new FrameReader();
  #authenticated = false;
  #closed = false;
  #held = null; // frames written while a call is handled, sent after its result
  // Frames are encoded when they are sent: a topic's copy that changes afterwards must not change them.
  #afterReply = [];

  constructor(socket, daemon, secret) {
    this.#socket = socket;
    this.#daemon = daemon;
    this.#secret = secret;
  }

  start() {
    this.#socket.on('data', (chunk) => this.#receive(chunk));
    this.#socket.on('end', () => this.close());
    this.#socket.on('error', () => this.close());
    this.#socket.on('close', () => this.close());
    this.#write(encodeFrame(this.#daemon.hello()));
  }

  // Frames for other parties (events, state) reach only connections that proved the secret.
  send(frame) {
    if (!this.#authenticated || this.#closed) return;
    const encoded = encodeFrame(frame);
    if (this.#held !== null) this.#held.push(encoded);
    else this.#write(encoded);
  }

  // Runs `action` once the result of the call being handled has been handed to the socket.
  afterReply(action) {
    this.#afterReply.push(action);
  }

  close() {
    if (this.#closed) return;
    this.#closed = true;
    this.#daemon.detach(this);
    this.#socket.end();
  }

  // Waits until everything written has left, or the socket is gone.
  flushed() {
    return new Promise((resolve) => {
      if (this.#socket.writableFinished || this.#socket.destroyed) resolve();
      else this.#socket.once('close', resolve).once('finish', resolve);
    });
  }

  #write(encoded) {
    if (this.#closed) return;
    this.#socket.write(encoded);
  }

  #receive(chunk) {
    let messages;
    try {
      messages = this.#reader.push(chunk);
    } catch (error) {
      if (!(error instanceof FrameError)) throw error;
      console.error(`agentd: closing a connection: ${error.message}`);
      this.#socket.destroy();
      return;
    }
    for (const message of messages) {
      if (this.#closed) return;
      if (this.#authenticated) this.#handle(message);
      else this.#authenticate(message);
    }
  }

  #authenticate(message) {
    if (!isObject(message) || message.t !== 'auth' || !sameSecret(message.secret, this.#secret)) {
      // A wrong secret gets no answer at all: the connection just ends.
      this.#closed = true;
      this.#socket.destroy();
      return;
    }
    this.#write(encodeFrame({ t: 'auth', ok: true }));
    this.#authenticated = true;
    this.#daemon.attach(this);
  }

  #handle(message) {
    if (!isObject(message) || message.t !== 'call') return;
    const { id, method } = message;
    const params = isObject(message.params) ? message.params : {};
    this.#held = [];
    let result;
    try {
      const handler = typeof method === 'string' && Object.hasOwn(methods, method) ? methods[method] : null;
      if (handler === null) throw new AgentdError('bad_request', `unknown method ${String(method)}`);
      result = { t: 'result', id, ok: true, value: handler(this.#daemon, this, params) ?? null };
    } catch (error) {
      const known = error instanceof AgentdError;
      if (!known) console.error(`agentd: ${String(method)} failed:`, error);
      result = { t: 'result', id, ok: false, error: { code: known ? error.code : 'internal', message: error.message } };
    }
    const held = this.#held;
    this.#held = null;
    this.#write(encodeFrame(result));
    for (const frame of held) this.#write(frame);
    const actions = this.#afterReply.splice(0);
    for (const action of actions) action();
  }
}
