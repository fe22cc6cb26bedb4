// The "mcp.*" calls: the MCP servers of the user, as a folder sees them, listed and changed. The
// daemon records what it is told and starts nothing: it connects to no server, runs no server's
// command, and fetches no plug-in, so every server is listed as configured and not connected.
import { isAbsolute } from 'node:path';
import { AgentdError } from './sessions.mjs';
import { optionalText, text } from './params.mjs';

const SERVER_NAME = /^[A-Za-z0-9][A-Za-z0-9_-]{0,63}$/;
const TOOL_ACCESS = new Set(['allow', 'ask', 'off']);
const APPROVAL = new Set(['allow', 'ask_writes', 'ask', 'off']);
const CONNECTORS = { 'ios-simulator': 'Builds and drives apps in the iOS Simulator.' };

function folderOf(params) {
  const cwd = text(params, 'cwd');
  if (!isAbsolute(cwd)) throw new AgentdError('bad_request', 'cwd must be an absolute path');
  return cwd;
}

function newName(params) {
  const name = text(params, 'name');
  if (!SERVER_NAME.test(name)) throw new AgentdError('bad_request', `server name ${JSON.stringify(name)} is not valid`);
  return name;
}

function knownServer(daemon, params) {
  const name = text(params, 'server');
  const server = daemon.mcp.server(name);
  if (server === undefined) throw new AgentdError('not_found', `MCP server ${name} not found`);
  return server;
}

function strings(value) {
  return Array.isArray(value) && value.every((entry) => typeof entry === 'string');
}

// The configuration as the relay builds it: a URL to reach, or a command and its arguments as a
// vector. Either is kept as given; nothing is run or fetched.
function config(params) {
  const given = params.config;
  if (typeof given !== 'object' || given === null || Array.isArray(given)) {
    throw new AgentdError('bad_request', 'config must be an object');
  }
  if (typeof given.url === 'string') {
    if (!/^https?:\/\/\S+$/.test(given.url)) throw new AgentdError('bad_request', 'config.url must be an http or https URL');
    return given;
  }
  if (typeof given.command === 'string' && given.command !== '' && (given.args === undefined || strings(given.args))) {
    return given;
  }
  throw new AgentdError('bad_request', 'config needs a url, or a command with a list of texts as args');
}

function switchMap(params, accepts, what) {
  const given = params.tools ?? {};
  if (typeof given !== 'object' || Array.isArray(given)) throw new AgentdError('bad_request', 'tools must be an object');
  for (const [tool, value] of Object.entries(given)) {
    if (value !== null && !accepts(value)) throw new AgentdError('bad_request', `tool ${tool} must be ${what} or null`);
  }
  return given;
}

// Null clears a tool's own switch, so that it follows the server's setting for new tools again.
function applySwitches(own, key, given) {
  const kept = { ...(own[key] ?? {}) };
  for (const [tool, value] of Object.entries(given)) {
    if (value === null) delete kept[tool];
    else kept[tool] = value;
  }
  own[key] = kept;
}

function serverEntry(server, own) {
  const { config: configured = {}, plugin } = server;
  const tools = new Set([...Object.keys(own.tools ?? {}), ...Object.keys(own.access ?? {})]);
  const entry = {
    name: server.name,
    scope: 'user',
    source: plugin ? 'plugin' : server.connector ? 'catalog' : 'config',
    target: plugin?.source ?? configured.url ?? [configured.command, ...(configured.args ?? [])].filter(Boolean).join(' '),
    enabled: own.enabled ?? true,
    transport: plugin || configured.command || server.connector ? 'stdio' : 'http',
    state: 'not_connected',
    tools: [...tools].sort().map((name) => ({
      name,
      exposure: own.tools?.[name] === false ? 'off' : 'on',
      approval: own.access?.[name] ?? own.newToolsAccess ?? 'ask_writes',
    })),
    oauth: configured.oauth !== undefined,
    description: configured.description ?? CONNECTORS[server.connector] ?? '',
    approvalDefault: own.newToolsAccess ?? 'ask_writes',
  };
  // The revision the source names after '#' is the version that would be installed.
  if (plugin) entry.plugin = { name: server.name, version: plugin.source.split('#')[1] ?? '', skills: [] };
  return entry;
}

function listing(daemon, cwd) {
  const switches = daemon.mcp.switches(cwd);
  return {
    servers: daemon.mcp.servers().map((server) => serverEntry(server, switches[server.name] ?? {})),
    errors: [],
    checkedAt: Date.now(),
  };
}

function changed(server) {
  return { server: server.name, changed: true };
}

export const mcpMethods = {
  'mcp.list': (daemon, _connection, params) => {
    const cwd = folderOf(params);
    if (params.refresh !== undefined && typeof params.refresh !== 'boolean') {
      throw new AgentdError('bad_request', 'refresh must be a boolean');
    }
    return listing(daemon, cwd);
  },

  'mcp.names': (daemon) => ({ names: daemon.mcp.servers().map((server) => server.name) }),

  'mcp.add': (daemon, _connection, params) => {
    const name = newName(params);
    optionalText(params, 'requestId');
    const connector = optionalText(params, 'connector');
    if (connector !== undefined) {
      if (!(connector in CONNECTORS)) throw new AgentdError('bad_request', `unknown connector ${connector}`);
      daemon.mcp.put({ name, connector, addedAt: new Date().toISOString() });
    } else {
      daemon.mcp.put({ name, config: config(params), addedAt: new Date().toISOString() });
    }
    return { name, added: true };
  },

  // The plug-in is recorded under its source; what that source holds is never fetched or run here.
  'mcp.installPlugin': (daemon, _connection, params) => {
    const name = newName(params);
    const source = text(params, 'source');
    optionalText(params, 'requestId');
    if (!/^https:\/\/\S+$/.test(source)) throw new AgentdError('bad_request', 'source must be an https git URL');
    daemon.mcp.put({ name, plugin: { source }, addedAt: new Date().toISOString() });
    return { servers: [name], installed: false };
  },

  'mcp.remove': (daemon, _connection, params) => {
    const cwd = folderOf(params);
    const server = knownServer(daemon, params);
    optionalText(params, 'requestId');
    daemon.mcp.remove(server.name);
    daemon.mcp.forget(cwd, server.name);
    return { server: server.name, removed: true };
  },

  'mcp.setEnabled': (daemon, _connection, params) => {
    const cwd = folderOf(params);
    const server = knownServer(daemon, params);
    if (typeof params.enabled !== 'boolean') throw new AgentdError('bad_request', 'enabled must be a boolean');
    optionalText(params, 'requestId');
    daemon.mcp.update(cwd, server.name, (own) => {
      own.enabled = params.enabled;
    });
    return changed(server);
  },

  'mcp.setTools': (daemon, _connection, params) => {
    const cwd = folderOf(params);
    const server = knownServer(daemon, params);
    const tools = switchMap(params, (value) => typeof value === 'boolean', 'true, false');
    if (params.newTools !== undefined && typeof params.newTools !== 'boolean') {
      throw new AgentdError('bad_request', 'newTools must be a boolean');
    }
    optionalText(params, 'requestId');
    daemon.mcp.update(cwd, server.name, (own) => {
      applySwitches(own, 'tools', tools);
      if (params.newTools !== undefined) own.newTools = params.newTools;
    });
    return changed(server);
  },

  'mcp.setAccess': (daemon, _connection, params) => {
    const cwd = folderOf(params);
    const server = knownServer(daemon, params);
    const tools = switchMap(params, (value) => TOOL_ACCESS.has(value), '"allow", "ask", "off"');
    if (params.newTools !== undefined && !APPROVAL.has(params.newTools)) {
      throw new AgentdError('bad_request', 'newTools must be "allow", "ask_writes", "ask" or "off"');
    }
    optionalText(params, 'requestId');
    daemon.mcp.update(cwd, server.name, (own) => {
      applySwitches(own, 'access', tools);
      if (params.newTools !== undefined) own.newToolsAccess = params.newTools;
    });
    return changed(server);
  },

  // Nothing is connected, so there is no session to sign in, out or again; each answers the state.
  'mcp.login': (daemon, _connection, params) => {
    folderOf(params);
    return { server: knownServer(daemon, params).name, state: 'not_connected', signedIn: false };
  },

  'mcp.logout': (daemon, _connection, params) => {
    folderOf(params);
    return { server: knownServer(daemon, params).name, state: 'not_connected', signedIn: false };
  },

  'mcp.reconnect': (daemon, _connection, params) => {
    folderOf(params);
    return { server: knownServer(daemon, params).name, state: 'not_connected' };
  },

  'mcp.completeLogin': (_daemon, _connection, params) => {
    const server = text(params, 'server');
    text(params, 'redirectUrl');
    throw new AgentdError('not_found', `no sign-in of MCP server ${server} is waiting`);
  },

  'mcp.cancelLogin': (_daemon, _connection, params) => ({ server: text(params, 'server'), cancelled: false }),
};
