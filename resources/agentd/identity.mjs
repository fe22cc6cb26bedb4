// Who this daemon is: the app version it was launched with and its build, the SHA-256 of its script.
// The launcher compares the build with the script it would start now, so the build must change when
// the program on disk does. The launcher hashes only the entry script; when one of the modules beside
// it has changed since they were loaded, the daemon reports a build that no script has, which makes the
// launcher replace it with one that runs the current files.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

function moduleDigest(folder) {
  const hash = createHash('sha256');
  try {
    for (const name of readdirSync(folder).filter((n) => n.endsWith('.mjs')).sort()) {
      hash.update(name).update('\0').update(readFileSync(join(folder, name))).update('\0');
    }
  } catch {
    hash.update('unreadable');
  }
  return hash.digest('hex');
}

export function identityOf(scriptPath, appVersion) {
  const folder = dirname(scriptPath);
  const script = sha256(readFileSync(scriptPath));
  const loaded = moduleDigest(folder);
  return {
    appVersion,
    pid: process.pid,
    node: process.version,
    startedAt: Date.now(),
    build() {
      return moduleDigest(folder) === loaded ? script : sha256(`outdated ${script} ${loaded}`);
    },
  };
}
