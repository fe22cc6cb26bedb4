// Files replaced atomically: the text goes to a fresh owner-only file beside the target, is flushed,
// and is renamed over it, so a crash leaves either the old or the new content, never a torn file.
import { closeSync, fsyncSync, openSync, renameSync, rmSync, writeSync } from 'node:fs';
import { open, rename, rm } from 'node:fs/promises';
import { randomBytes } from 'node:crypto';

function temporaryOf(file) {
  return `${file}.${randomBytes(6).toString('hex')}.tmp`;
}

export function writeAtomically(file, text) {
  const temporary = temporaryOf(file);
  try {
    const descriptor = openSync(temporary, 'wx', 0o600);
    try {
      writeSync(descriptor, text);
      fsyncSync(descriptor);
    } finally {
      closeSync(descriptor);
    }
    renameSync(temporary, file);
  } catch (error) {
    rmSync(temporary, { force: true });
    throw error;
  }
}

// Writes the text to the file opened with `flag` (owner-only when it is made) and flushes it to the
// disk, off the event loop.
export async function writeDurably(file, text, flag) {
  const handle = await open(file, flag, 0o600);
  try {
    await handle.writeFile(text);
    await handle.sync();
  } finally {
    await handle.close();
  }
}

// The same as writeAtomically off the event loop, for files written while other work goes on.
export async function writeAtomicallyAsync(file, text) {
  const temporary = temporaryOf(file);
  try {
    await writeDurably(temporary, text, 'wx');
    await rename(temporary, file);
  } catch (error) {
    await rm(temporary, { force: true });
    throw error;
  }
}
