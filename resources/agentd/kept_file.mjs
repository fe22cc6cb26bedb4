// The daemon's own JSON files under <support>/agentd: read at start, replaced atomically and
// owner-only on every change. A file that cannot be read as its owner expects is moved aside rather
// than overwritten by the next change, and no message quotes it, since these files hold keys.
import { mkdirSync, readFileSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import { writeAtomically } from './atomic.mjs';
import { AgentdError } from './sessions.mjs';

// The path of the daemon's file `name`, its owner-only folder made when missing.
export function keptFile(supportDir, name) {
  const folder = join(supportDir, 'agentd');
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  return join(folder, name);
}

// decode(parsed value) gives what the owner keeps, or throws; null when there is no file to read.
export function readKept(file, what, decode) {
  let text;
  try {
    text = readFileSync(file, 'utf8');
  } catch (error) {
    if (error.code !== 'ENOENT') console.error(`agentd: ${what} unreadable: ${error.code ?? error.message}`);
    return null;
  }
  try {
    return decode(JSON.parse(text));
  } catch (error) {
    // The parser's own message may quote the file, keys and all.
    const reason = error instanceof AgentdError ? error.message : 'not valid JSON';
    const aside = `${file}.unreadable`;
    console.error(`agentd: ${what} unreadable (${reason}); moved to ${aside}`);
    try {
      renameSync(file, aside);
    } catch {
      // the next change replaces it
    }
    return null;
  }
}

export function writeKept(file, what, value) {
  try {
    writeAtomically(file, JSON.stringify(value));
  } catch (error) {
    throw new AgentdError('pi_error', `${what} not written: ${error.code ?? error.message}`);
  }
}
