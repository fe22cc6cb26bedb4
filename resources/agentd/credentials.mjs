// API keys of the providers the daemon reaches by itself (OpenCode's services), one per provider, in
// <support>/agentd/auth.json. A key leaves this store only through key(), for "auth.resolve"; it
// is never logged and no refusal quotes it.
import { keptFile, readKept, writeKept } from './kept_file.mjs';
import { AgentdError } from './sessions.mjs';

const PROVIDER_ID = /^[a-z0-9][a-z0-9-]{0,47}$/;
const KEY_LIMIT = 4096;
const WHAT = 'saved credentials';

function refuse(message) {
  throw new AgentdError('bad_request', message);
}

export function checkedProvider(provider) {
  if (typeof provider !== 'string' || !PROVIDER_ID.test(provider)) refuse('provider must be an id of a-z, 0-9 and -');
  return provider;
}

function checkedKey(key) {
  // Control characters would let a key break the header it is sent in.
  if (typeof key !== 'string' || key === '' || key.length > KEY_LIMIT || /[\0-\x1f\x7f]/.test(key)) {
    refuse('key must be a text of one line');
  }
  return key;
}

export class CredentialStore {
  #file;
  #keys = new Map();

  constructor(supportDir) {
    this.#file = keptFile(supportDir, 'auth.json');
    const saved = readKept(this.#file, WHAT, (value) => {
      const keys = new Map();
      for (const [provider, entry] of Object.entries(value?.keys ?? {})) keys.set(checkedProvider(provider), checkedKey(entry));
      return keys;
    });
    if (saved !== null) this.#keys = saved;
  }

  set(provider, key) {
    const next = new Map(this.#keys);
    next.set(checkedProvider(provider), checkedKey(key));
    this.#save(next);
  }

  // Whether the provider had a key.
  remove(provider) {
    if (!this.#keys.has(provider)) return false;
    const next = new Map(this.#keys);
    next.delete(provider);
    this.#save(next);
    return true;
  }

  key(provider) {
    return this.#keys.get(provider) ?? null;
  }

  providers() {
    return [...this.#keys.keys()];
  }

  #save(keys) {
    writeKept(this.#file, WHAT, { keys: Object.fromEntries(keys) });
    this.#keys = keys;
  }
}
