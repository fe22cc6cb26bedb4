// The MCP servers the coding agents may use, kept in owner-only files under <support>/agentd/mcp:
// servers.json holds the servers added for the user (their configurations, as the relay sent them),
// and folders/<digest of the folder>.json each folder's own switches for them (on or off, per-tool
// switches and access). Every change is written at once, replaced atomically.
import { mkdirSync, readFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { writeAtomically } from './atomic.mjs';

function readJson(file, fallback) {
  try {
    return JSON.parse(readFileSync(file, 'utf8'));
  } catch (error) {
    if (error.code !== 'ENOENT') console.error(`agentd: ${file} unreadable: ${error.message}`);
    return fallback;
  }
}

export class McpStore {
  #folder;
  #folders;

  constructor(supportDir) {
    this.#folder = join(supportDir, 'agentd', 'mcp');
    this.#folders = join(this.#folder, 'folders');
    mkdirSync(this.#folders, { recursive: true, mode: 0o700 });
  }

  // The user's servers in the order they were added: [{name, config?, plugin?, addedAt}].
  servers() {
    const stored = readJson(join(this.#folder, 'servers.json'), { servers: [] });
    return Array.isArray(stored.servers) ? stored.servers.filter((server) => typeof server?.name === 'string') : [];
  }

  server(name) {
    return this.servers().find((server) => server.name === name);
  }

  // Adds the server, or replaces the one of that name in its place.
  put(server) {
    const servers = this.servers();
    const at = servers.findIndex((known) => known.name === server.name);
    if (at < 0) servers.push(server);
    else servers[at] = server;
    this.#writeServers(servers);
  }

  remove(name) {
    this.#writeServers(this.servers().filter((server) => server.name !== name));
  }

  // A folder's switches: {server name: {enabled?, tools?, newTools?, access?, newToolsAccess?}}.
  switches(cwd) {
    const stored = readJson(this.#fileOf(cwd), {});
    return stored.cwd === cwd && typeof stored.servers === 'object' && stored.servers !== null ? stored.servers : {};
  }

  // Applies `change(switches of the server)` in the folder and writes the folder's file.
  update(cwd, name, change) {
    const servers = this.switches(cwd);
    const own = servers[name] ?? {};
    change(own);
    servers[name] = own;
    writeAtomically(this.#fileOf(cwd), JSON.stringify({ cwd, servers }));
  }

  forget(cwd, name) {
    const servers = this.switches(cwd);
    if (!(name in servers)) return;
    delete servers[name];
    writeAtomically(this.#fileOf(cwd), JSON.stringify({ cwd, servers }));
  }

  #writeServers(servers) {
    writeAtomically(join(this.#folder, 'servers.json'), JSON.stringify({ servers }));
  }

  // Folder paths become file names through their digest, so no path can reach outside the folder.
  #fileOf(cwd) {
    return join(this.#folders, `${createHash('sha256').update(cwd).digest('hex')}.json`);
  }
}
