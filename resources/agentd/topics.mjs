// A topic is a JSON document that connections subscribe to. A subscriber first gets the whole document
// as a snapshot, then the changes as delta operations; each connection has its own sequence number per
// topic, which grows by one with every frame it is sent.
import { diff } from './delta.mjs';

export class Topic {
  #name;
  #session;
  #document;
  #subscribers = new Map(); // connection -> last sequence number sent

  constructor(name, document, session = null) {
    this.#name = name;
    this.#document = document;
    this.#session = session;
  }

  get name() {
    return this.#name;
  }

  get subscriberCount() {
    return this.#subscribers.size;
  }

  // Sends the connection a snapshot and keeps it informed from then on; gives the snapshot's number.
  subscribe(connection) {
    const seq = (this.#subscribers.get(connection) ?? 0) + 1;
    this.#subscribers.set(connection, seq);
    connection.send(this.#frame(seq, { snapshot: this.#document }));
    return seq;
  }

  unsubscribe(connection) {
    return this.#subscribers.delete(connection);
  }

  // Replaces the document and sends every subscriber the operations between the old and the new one.
  update(document) {
    const ops = diff(this.#document, document);
    this.#document = document;
    if (ops.length === 0) return;
    for (const [connection, seq] of this.#subscribers) {
      this.#subscribers.set(connection, seq + 1);
      connection.send(this.#frame(seq + 1, { ops }));
    }
  }

  #frame(seq, body) {
    const frame = { t: 'state', topic: this.#name, seq, ...body };
    if (this.#session !== null) frame.session = this.#session;
    return frame;
  }
}
