import { optionalText } from './params.mjs';

// What became of the calls that carried a requestId. A call is a repeat only when the same method names
// the same chat with the same requestId: clients choose their ids freely, so one id may well come from
// two clients for two chats, and each of those calls must run. The store is bounded by count and by
// age, the oldest outcome going first, so a long-lived daemon does not grow without end.
const DEFAULT_RECEIPTS_KEPT = 1000;
const DEFAULT_RECEIPT_AGE_MS = 24 * 60 * 60 * 1000;

export class Receipts {
  #kept = new Map(); // key of method, chat and requestId -> { requestId, result, at }, oldest first
  #limit;
  #maxAgeMs;
  #now;

  constructor({ limit = DEFAULT_RECEIPTS_KEPT, maxAgeMs = DEFAULT_RECEIPT_AGE_MS, now = Date.now } = {}) {
    this.#limit = Math.max(1, limit);
    this.#maxAgeMs = maxAgeMs;
    this.#now = now;
  }

  // The kept outcome of this call, or undefined when it was never seen or is forgotten.
  find(method, sessionId, requestId) {
    this.#forgetExpired();
    return this.#kept.get(keyOf(method, sessionId, requestId))?.result;
  }

  keep(method, sessionId, requestId, result) {
    this.#forgetExpired();
    const key = keyOf(method, sessionId, requestId);
    this.#kept.delete(key);
    this.#kept.set(key, { requestId, result, at: this.#now() });
    while (this.#kept.size > this.#limit) this.#kept.delete(this.#kept.keys().next().value);
  }

  // The latest outcome kept under this requestId, whatever its method and chat: "control.receipt" names
  // only the id (the coding service makes its ids unique per command).
  latest(requestId) {
    this.#forgetExpired();
    let found;
    for (const entry of this.#kept.values()) if (entry.requestId === requestId) found = entry;
    return found;
  }

  #forgetExpired() {
    const oldest = this.#now() - this.#maxAgeMs;
    for (const [key, entry] of this.#kept) {
      if (entry.at > oldest) break;
      this.#kept.delete(key);
    }
  }
}

// JSON of the three parts, so no choice of texts makes two different calls share a key.
function keyOf(method, sessionId, requestId) {
  return JSON.stringify([method, sessionId ?? '', requestId]);
}

// A call that carries a requestId is carried out once: its outcome is kept under the method, the chat
// and that id, a repeated call answers it again, and "control.receipt" tells a caller that lost the
// answer what became of it. A refusal is not kept, so the call may be tried again.
export function receipted(method, handler) {
  return (daemon, connection, params) => {
    const requestId = optionalText(params, 'requestId');
    if (requestId === undefined) return handler(daemon, connection, params);
    const sessionId = optionalText(params, 'sessionId');
    const kept = daemon.receipts.find(method, sessionId, requestId);
    if (kept !== undefined) return kept;
    const result = handler(daemon, connection, params) ?? null;
    daemon.receipts.keep(method, sessionId, requestId, result);
    return result;
  };
}
