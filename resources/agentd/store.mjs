// Sessions on disk: one JSON file per session in <support>/agentd/sessions, replaced atomically so a
// crash leaves either the old or the new content, never a torn file.
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { writeAtomically } from './atomic.mjs';

const SESSION_ID = /^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$/;

// Session ids name files, so only plain names are accepted.
export function validSessionId(id) {
  return typeof id === 'string' && SESSION_ID.test(id) && !id.includes('..');
}

export class SessionStore {
  #folder;

  constructor(supportDir) {
    this.#folder = join(supportDir, 'agentd', 'sessions');
    mkdirSync(this.#folder, { recursive: true, mode: 0o700 });
  }

  fileOf(id) {
    return join(this.#folder, `${id}.json`);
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

  load(id) {
    try {
      const record = JSON.parse(readFileSync(this.fileOf(id), 'utf8'));
      if (record?.session?.id !== id || !Array.isArray(record.messages)) throw new Error('not a session record');
      return record;
    } catch (error) {
      console.error(`agentd: session ${id} unreadable: ${error.message}`);
      return null;
    }
  }

  save(record) {
    try {
      writeAtomically(this.fileOf(record.session.id), JSON.stringify(record));
    } catch (error) {
      console.error(`agentd: session ${record.session.id} not saved: ${error.message}`);
    }
  }
}
