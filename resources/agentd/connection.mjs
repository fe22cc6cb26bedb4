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

// What a promise of the queue gives. Only an answer too large to encode fails: it is left out, and
// the caller's deadline tells it so.
async function ready(promise) {
  try {
    return await promise;
  } catch (error) {
    console.error(`agentd: a frame left out: ${error.message}`);
    return null;
  }
}

// What answers a call: its value, or the refusal that the error carries.
function resultOf(id, method, outcome) {
  if (outcome.ok) return { t: 'result', id, ok: true, value: outcome.value ?? null };
  const { error } = outcome;
  const known = error instanceof AgentdError;
  if (!known) console.error(`agentd: ${String(method)} failed:`, error);
  return { t: 'result', id, ok: false, error: { code: known ? error.code : 'internal', message: error.message } };
}

export class Connection {
  #socket;
  #daemon;
  #secret;
  #reader = new FrameReader();
  #authenticated = false;
  #closed = false;
  #ending = false; // closed, with frames still to write first
  #held = null; // frames sent while a call is handled, sent after its result
  #afterReply = [];
  // What waits for an earlier entry to go out first, in order: encoded frames, promises (of an encoded
  // frame, or of null for a mere wait) and actions. Frames are encoded when they are sent, so a
  // document that changes afterwards cannot change a frame that waits.
  #queue = [];
  #draining = false;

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
    this.#output(encodeFrame(this.#daemon.hello()));
  }

  // Frames for other parties (events, state) reach only connections that proved the secret.
  send(frame) {
    if (!this.#authenticated || this.#closed) return;
    const encoded = encodeFrame(frame);
    if (this.#held !== null) this.#held.push(encoded);
    else this.#output(encoded);
  }

  // Holds back every frame sent from now on until `promise` has ended: what follows a save reaches
  // the peer once the save is on the disk, and the event loop goes on meanwhile.
  waitFor(promise) {
    if (this.#closed) return;
    this.#output(promise.then(() => null));
  }

  // Runs `action` once the result of the call being handled has been handed to the socket.
  afterReply(action) {
    this.#afterReply.push(action);
  }

  // Ends the connection once what waits has been written.
  close() {
    if (this.#closed) return;
    this.#closed = true;
    this.#daemon.detach(this);
    if (this.#queue.length > 0 && !this.#socket.destroyed) this.#ending = true;
    else this.#socket.end();
  }

  // Waits until everything written has left, or the socket is gone.
  flushed() {
    return new Promise((resolve) => {
      if (this.#socket.writableFinished || this.#socket.destroyed) resolve();
      else this.#socket.once('close', resolve).once('finish', resolve);
    });
  }

  #output(entry) {
    if (this.#closed) return;
    if (this.#queue.length === 0 && Buffer.isBuffer(entry)) {
      this.#socket.write(entry);
      return;
    }
    this.#queue.push(entry);
    if (!this.#draining) void this.#drain();
  }

  async #drain() {
    this.#draining = true;
    while (this.#queue.length > 0) {
      const head = this.#queue[0];
      const entry = head instanceof Promise ? await ready(head) : head;
      this.#queue.shift();
      if (typeof entry === 'function') entry();
      else if (entry !== null && !this.#socket.destroyed) this.#socket.write(entry);
    }
    this.#draining = false;
    if (this.#ending) this.#socket.end();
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
    this.#output(encodeFrame({ t: 'auth', ok: true }));
    this.#authenticated = true;
    this.#daemon.attach(this);
  }

  // A handler answers at once, or with a promise when it must wait (for a save to end, say).
  #handle(message) {
    if (!isObject(message) || message.t !== 'call') return;
    const { id, method } = message;
    const params = isObject(message.params) ? message.params : {};
    this.#held = [];
    let outcome;
    try {
      const handler = typeof method === 'string' && Object.hasOwn(methods, method) ? methods[method] : null;
      if (handler === null) throw new AgentdError('bad_request', `unknown method ${String(method)}`);
      const value = handler(this.#daemon, this, params);
      outcome =
        value instanceof Promise
          ? value.then(
              (resolved) => ({ ok: true, value: resolved }),
              (error) => ({ ok: false, error }),
            )
          : { ok: true, value };
    } catch (error) {
      outcome = { ok: false, error };
    }
    const held = this.#held;
    this.#held = null;
    this.#output(
      outcome instanceof Promise
        ? outcome.then((ended) => encodeFrame(resultOf(id, method, ended)))
        : encodeFrame(resultOf(id, method, outcome)),
    );
    for (const frame of held) this.#output(frame);
    for (const action of this.#afterReply.splice(0)) this.#output(action);
  }
}
