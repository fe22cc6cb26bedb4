// The subscribers' copy of the directory, { sessions: one summary per session }, for the topic
// "directory". A change concerns one session, so an update compares that session's summary alone:
// its cost does not grow with the number of chats. Sessions are listed in the order the daemon got
// them and are never taken out, so a session the copy does not list yet goes at the end.
import { walk } from './delta.mjs';

export class DirectoryCopy {
  #sessions;
  #positions = new Map(); // session id -> index in #sessions

  constructor(sessions) {
    this.#sessions = [];
    for (const session of sessions) this.#add(session.id, session.summary());
  }

  get document() {
    return { sessions: this.#sessions };
  }

  update(session) {
    const summary = session.summary();
    const position = this.#positions.get(session.id);
    if (position === undefined) {
      const ops = [['p', ['sessions'], this.#sessions.length, 0, [summary]]];
      this.#add(session.id, summary);
      return ops;
    }
    const ops = [];
    walk(this.#sessions[position], summary, ['sessions', position], ops);
    this.#sessions[position] = summary;
    return ops;
  }

  #add(id, summary) {
    this.#positions.set(id, this.#sessions.length);
    this.#sessions.push(summary);
  }
}
