// Sessions on disk, in <support>/agentd/sessions. A session is its record, <id>.json, the whole session
// as one JSON text, and its journal, <id>.journal, one JSON line per change since the record was
// written: the session's fields and the messages that are new or changed. A change appends its line
// and flushes it to the disk, so a turn's save costs what the turn added, not what the chat holds;
// once the journal has grown as large as the record, a new record takes the place of both, replaced
// atomically. A line names the record it follows (the record's "journal" number), so the lines of a
// replaced record are left out, also after a crash between the new record and the journal's removal.
// The writes run off the event loop, one session's in order; each gives a promise of its end.
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { rm } from 'node:fs/promises';
import { join } from 'node:path';
import { writeAtomicallyAsync, writeDurably } from './atomic.mjs';

const SESSION_ID = /^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$/;
// A journal shorter than this is never worth a new record: a young chat's record is small.
const JOURNAL_BYTES_KEPT = 64 * 1024;

// Session ids name files, so only plain names are accepted.
export function validSessionId(id) {
  return typeof id === 'string' && SESSION_ID.test(id) && !id.includes('..');
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// Lays the journal's lines for record `number` over the record. A line cut short by a crash or a failed
// write is left out: it was never reported saved.
function replay(record, journal, number, id) {
  const positions = new Map(record.messages.map((message, index) => [message?.id, index]));
  const lines = journal.split('\n');
  lines.pop(); // after the last line's end: empty, or a line cut short
  for (const text of lines) {
    if (text === '') continue;
    let line;
    try {
      line = JSON.parse(text);
    } catch {
      line = null;
    }
    if (!isObject(line) || !isObject(line.session) || !Array.isArray(line.messages)) {
      console.error(`agentd: session ${id}: an unreadable journal line left out`);
      continue;
    }
    if (line.journal !== number) continue;
    record.session = line.session;
    for (const message of line.messages) {
      const position = positions.get(message?.id);
      if (typeof message?.id === 'string' && position !== undefined) {
        record.messages[position] = message;
      } else {
        positions.set(message?.id, record.messages.length);
        record.messages.push(message);
      }
    }
  }
}

export class SessionStore {
  #folder;
  #files = new Map(); // session id -> { number, recordBytes, journalBytes, renew, newline, writes }

  constructor(supportDir) {
    this.#folder = join(supportDir, 'agentd', 'sessions');
    mkdirSync(this.#folder, { recursive: true, mode: 0o700 });
  }

  fileOf(id) {
    return join(this.#folder, `${id}.json`);
  }

  #journalOf(id) {
    return join(this.#folder, `${id}.journal`);
  }

  // Every readable session record; a damaged file is reported and left in place, never overwritten.
  loadAll() {
    const records = [];
    for (const name of readdirSync(this.#folder)) {
      if (!name.endsWith('.json')) continue;
      const id = name.slice(0, -'.json'.length);
      if (!validSessionId(id)) continue;
      const record = this.load(id);
      if (record !== null) records.push(record);
    }
    return records;
  }

  // The session as its files hold it; call it once its writes are done (`settled`).
  load(id) {
    let record;
    let text;
    try {
      text = readFileSync(this.fileOf(id), 'utf8');
      record = JSON.parse(text);
      if (record?.session?.id !== id || !Array.isArray(record.messages)) throw new Error('not a session record');
    } catch (error) {
      console.error(`agentd: session ${id} unreadable: ${error.message}`);
      return null;
    }
    let journal = '';
    try {
      journal = readFileSync(this.#journalOf(id), 'utf8');
    } catch (error) {
      if (error.code !== 'ENOENT') {
        console.error(`agentd: session ${id} unreadable: ${error.message}`);
        return null;
      }
    }
    const number = Number.isInteger(record.journal) ? record.journal : 0;
    delete record.journal;
    replay(record, journal, number, id);
    this.#files.set(id, {
      number,
      recordBytes: Buffer.byteLength(text),
      journalBytes: Buffer.byteLength(journal),
      renew: false,
      newline: journal !== '' && !journal.endsWith('\n'), // the next line must not join a cut one
      writes: this.#files.get(id)?.writes ?? Promise.resolve(),
    });
    return record;
  }

  // Writes a new session's record whole.
  create(record) {
    const id = record.session.id;
    const file = { number: 0, recordBytes: 0, journalBytes: 0, renew: false, newline: false, writes: Promise.resolve() };
    this.#files.set(id, file);
    // A journal left from an earlier session of this id goes first: its lines would follow record 0.
    return this.#queue(id, file, async () => {
      await rm(this.#journalOf(id), { force: true });
      await this.#renew(id, file, record, 0);
    });
  }

  // Saves the session's fields and `messages`, its messages that are new or changed. The text is made
  // when the write's turn comes, so it holds the session as it is then: a later state of the same
  // messages, never an earlier one.
  save(record, messages) {
    const id = record.session.id;
    const file = this.#files.get(id);
    if (file === undefined) return this.create(record);
    return this.#queue(id, file, async () => {
      if (file.renew || file.journalBytes >= Math.max(file.recordBytes, JOURNAL_BYTES_KEPT)) {
        await this.#renew(id, file, record, file.number + 1);
        await rm(this.#journalOf(id), { force: true });
        return;
      }
      const line = `${file.newline ? '\n' : ''}${JSON.stringify({ journal: file.number, session: record.session, messages })}\n`;
      file.journalBytes += Buffer.byteLength(line);
      // Until a write has gone through whole, the end of the journal is unknown: a new record ends it.
      file.renew = true;
      await writeDurably(this.#journalOf(id), line, 'a');
      file.renew = false;
      file.newline = false;
    });
  }

  // Ends once no write is left to do (of session `id`, or of any), also none asked for meanwhile.
  async settled(id) {
    const pending = () => (id === undefined ? [...this.#files.values()] : [this.#files.get(id)]).map((file) => file?.writes);
    for (let writes = pending(); ; ) {
      await Promise.all(writes);
      const now = pending();
      if (now.every((promise, i) => promise === writes[i]) && now.length === writes.length) return;
      writes = now;
    }
  }

  async #renew(id, file, record, number) {
    const text = JSON.stringify({ ...record, journal: number });
    await writeAtomicallyAsync(this.fileOf(id), text);
    file.number = number;
    file.recordBytes = Buffer.byteLength(text);
    file.journalBytes = 0;
    file.renew = false;
    file.newline = false;
  }

  // Runs `write` after the session's earlier writes; a failure is reported, and the promise ends as well.
  #queue(id, file, write) {
    file.writes = file.writes.then(write).catch((error) => {
      console.error(`agentd: session ${id} not saved: ${error.message}`);
    });
    return file.writes;
  }
}
