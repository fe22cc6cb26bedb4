// Who this daemon is: the app version it was launched with and its build, the SHA-256 of its script.
// The launcher compares the build with the script it would start now, so the build must change when
// the program on disk does. The launcher hashes only the entry script; when one of the modules beside
// it has changed since they were loaded, the daemon reports a build that no script has, which makes the
// launcher replace it with one that runs the current files.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync, watch } from 'node:fs';
import { dirname, join } from 'node:path';

function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

function moduleNames(folder) {
  return readdirSync(folder)
    .filter((n) => n.endsWith('.mjs'))
    .sort();
}

function moduleDigest(folder) {
  const hash = createHash('sha256');
  try {
    for (const name of moduleNames(folder)) {
      hash.update(name).update('\0').update(readFileSync(join(folder, name))).update('\0');
    }
  } catch {
    hash.update('unreadable');
  }
  return hash.digest('hex');
}

// What the module files look like from outside: their names, sizes, modification times and inodes.
// Reading them is a few status calls, far cheaper than hashing their bytes, which is done only when
// this changes.
function moduleLook(folder) {
  try {
    return moduleNames(folder)
      .map((name) => {
        const status = statSync(join(folder, name), { bigint: true });
        return `${name}\0${status.size}\0${status.mtimeNs}\0${status.ino}`;
      })
      .join('\0');
  } catch {
    return null;
  }
}

// Calls `changed()` whenever something in the folder may have changed; false when the folder cannot
// be watched. A change is reported before a connection that came after it is accepted, since the
// change is queued first.
function watchFolder(folder, changed) {
  try {
    const watcher = watch(folder, { persistent: false }, () => changed());
    watcher.on('error', () => {
      watcher.close();
      changed(false);
    });
    return true;
  } catch {
    return false;
  }
}

export function identityOf(scriptPath, appVersion) {
  const folder = dirname(scriptPath);
  const script = sha256(readFileSync(scriptPath));
  let watching = true;
  let unseen = false; // the folder may have changed since the last look
  watching = watchFolder(folder, (stillWatching = true) => {
    unseen = true;
    watching &&= stillWatching;
  });
  let look = moduleLook(folder);
  const loaded = moduleDigest(folder);
  let current = loaded;
  return {
    appVersion,
    pid: process.pid,
    node: process.version,
    startedAt: Date.now(),
    build() {
      if (unseen || !watching) {
        unseen = false;
        const now = moduleLook(folder);
        if (now === null || now !== look) {
          look = now;
          current = moduleDigest(folder);
        }
      }
      return current === loaded ? script : sha256(`outdated ${script} ${loaded}`);
    },
  };
}
