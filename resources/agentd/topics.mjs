// A topic is a JSON document that connections subscribe to. A subscriber first gets the whole document
// as a snapshot, then the changes as delta operations; each connection has its own sequence number per
// topic, which grows by one with every frame it is sent.
//
// The topic holds its subscribers' copy of the document through a keeper: `copy.document` is the copy,
// and `copy.update(source)` brings it up to date with what changed in `source` and gives the operations
// that did it. A keeper knows which part of its document a change can reach, so an update costs what
// changed, not what the document holds.

export class Topic {
  #name;
  #session;
  #copy;
  #subscribers = new Map(); // connection -> last sequence number sent

  constructor(name, copy, session = null) {
    this.#name = name;
    this.#copy = copy;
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
    connection.send(this.#frame(seq, { snapshot: this.#copy.document }));
    return seq;
  }

  unsubscribe(connection) {
    return this.#subscribers.delete(connection);
  }

  // Brings the copy up to date with `source` and sends every subscriber the operations, if any.
  update(source) {
    const ops = this.#copy.update(source);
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
