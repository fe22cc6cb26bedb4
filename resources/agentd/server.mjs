// The daemon's socket and its lock file. The lock file beside the socket names the process that serves
// it, so the launcher can tell a daemon that cannot serve from one that does.
import net from 'node:net';
import { basename, dirname, join, parse } from 'node:path';
import { chmodSync, linkSync, lstatSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';

export function lockPathOf(socketPath) {
  const { dir, name } = parse(socketPath);
  return join(dir, `${name}.lock`);
}

// The socket's folder must belong to this user and be closed to others: whoever could replace the
// socket there would be handed the spawn secret.
function ensurePrivateFolder(folder) {
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const status = lstatSync(folder);
  if (!status.isDirectory()) throw new Error(`${folder} is not a folder`);
  if (status.uid !== process.getuid()) throw new Error(`${folder} belongs to another user`);
  if ((status.mode & 0o022) !== 0) chmodSync(folder, 0o700);
}

function socketFolders(socketPath) {
  const folder = dirname(socketPath);
  const parent = dirname(folder);
  // The fallback folder for long support paths is <tmp>/pelorin-sh-<uid>/<digest>/: check both levels.
  return basename(parent).startsWith('pelorin-sh-') ? [parent, folder] : [folder];
}

function answers(socketPath) {
  return new Promise((resolve) => {
    const probe = net.connect(socketPath);
    probe.once('connect', () => {
      probe.destroy();
      resolve(true);
    });
    probe.once('error', () => resolve(false));
  });
}

// Removes a socket left behind by a daemon that is gone; refuses to take over a socket that is served.
async function clearStaleSocket(socketPath) {
  let status;
  try {
    status = lstatSync(socketPath);
  } catch (error) {
    if (error.code === 'ENOENT') return;
    throw error;
  }
  if (!status.isSocket()) throw new Error(`${socketPath} exists and is not a socket`);
  if (await answers(socketPath)) throw new Error(`another daemon serves ${socketPath}`);
  // Another daemon may have cleared it and put its own in place while the probe ran.
  if (isFile(socketPath, status.ino)) rmSync(socketPath, { force: true });
}

function isFile(path, inode) {
  try {
    return lstatSync(path).ino === inode;
  } catch {
    return false;
  }
}

function writeLock(lockPath) {
  const temporary = `${lockPath}.${process.pid}.tmp`;
  writeFileSync(temporary, `${process.pid}\n`, { mode: 0o600 });
  renameSync(temporary, lockPath);
}

function ownsLock(lockPath) {
  try {
    return readFileSync(lockPath, 'utf8').trim() === String(process.pid);
  } catch {
    return false;
  }
}

// Calls `lost()` once the socket file is gone or replaced: nobody can reach this daemon any more, and
// a daemon that nobody can reach must not run on for ever.
export function watchSocket(socketPath, intervalMs, lost) {
  const served = lstatSync(socketPath).ino;
  const timer = setInterval(() => {
    let current = null;
    try {
      current = lstatSync(socketPath).ino;
    } catch {
      // gone
    }
    if (current !== served) {
      clearInterval(timer);
      lost();
    }
  }, intervalMs);
  timer.unref();
}

function serve(path, accept) {
  const server = net.createServer(accept);
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(path, () => resolve(server));
  });
}

// Starts listening; `accept(socket)` gets every new connection. Gives a function that stops listening
// and removes the socket and the lock file while they are still this daemon's.
//
// The socket is made listening under a name of its own and then linked into place, which fails when
// the name is taken: of two daemons starting at once exactly one takes the socket, the other touches
// nothing it did not create. Only then is the lock written. (The runtime removes a listening socket's
// path when it closes, so the path it listened on must never be the shared one.)
export async function listen(socketPath, accept) {
  for (const folder of socketFolders(socketPath)) ensurePrivateFolder(folder);
  await clearStaleSocket(socketPath);
  const own = join(dirname(socketPath), `.${process.pid}.new`);
  rmSync(own, { force: true });
  const server = await serve(own, accept);
  const lockPath = lockPathOf(socketPath);
  let served = null;
  const stop = () => {
    server.close();
    if (served === null) return;
    if (isFile(socketPath, served)) rmSync(socketPath, { force: true });
    if (ownsLock(lockPath)) rmSync(lockPath, { force: true });
  };
  try {
    chmodSync(own, 0o600);
    const inode = lstatSync(own).ino;
    try {
      linkSync(own, socketPath);
    } catch (error) {
      if (error.code === 'EEXIST') throw new Error(`another daemon serves ${socketPath}`);
      throw error;
    }
    served = inode;
    rmSync(own, { force: true });
    writeLock(lockPath);
  } catch (error) {
    stop();
    throw error;
  }
  return stop;
}
