// The subscribers' copy of one chat's transcript, { session: its summary, messages }, for the chat's
// transcript topic. The messages of finished turns never change again, so the copy shares them with
// the chat instead of holding copies, and an update compares only the summary and the messages of the
// turn in progress: a streamed piece costs the same at the chat's first turn and at its thousandth.
// A chat read again from its file is a new session object, which the copy compares in full.
import { diffList, walk } from './delta.mjs';

export class TranscriptCopy {
  #source;
  #summary;
  #messages;
  #shared = 0; // the first #shared messages are the chat's own objects, which no longer change

  constructor(session) {
    this.#take(session);
  }

  get document() {
    return { session: this.#summary, messages: this.#messages };
  }

  // The operations in the order a diff of the whole documents gives them: "messages" before "session".
  update(session) {
    const summary = session.summary();
    const messages = session.record.messages;
    const ops = [];
    const same = session === this.#source ? this.#shared : 0;
    diffList(this.#messages, messages, ['messages'], same, ops);
    walk(this.#summary, summary, ['session'], ops);
    this.#take(session, summary, same);
    return ops;
  }

  // Holds the chat's finished messages as they are and copies the rest, from message `from` on (the
  // earlier ones are in the copy already).
  #take(session, summary = session.summary(), from = 0) {
    const messages = session.record.messages;
    const finished = session.finishedMessages;
    if (from === 0) this.#messages = [];
    this.#messages.length = Math.min(this.#messages.length, messages.length);
    for (let i = from; i < messages.length; i += 1) {
      this.#messages[i] = i < finished ? messages[i] : structuredClone(messages[i]);
    }
    this.#source = session;
    this.#summary = summary;
    this.#shared = finished;
  }
}
