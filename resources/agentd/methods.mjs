// The calls the daemon answers. Each handler takes the daemon, the calling connection and the call's
// parameters (always an object) and gives the answer's value, or throws an AgentdError whose code
// tells the caller whether it may show the refusal as such ("busy", "not_open", "pi_error",
// "not_found", "bad_request").
import { randomUUID } from 'node:crypto';
import { homedir } from 'node:os';
import { AgentdError } from './sessions.mjs';
import { validSessionId } from './store.mjs';
import { receipted } from './receipts.mjs';
import { authStatus, catalog, knownModel, scope } from './catalog.mjs';
import { knownSession, openSession, optionalFolder, optionalText, text } from './params.mjs';
import { agentCommands } from './agent_commands.mjs';
import { mcpMethods } from './mcp_methods.mjs';
import { checkedProvider } from './credentials.mjs';

function workingDirectory(params) {
  return optionalFolder({ cwd: optionalText(params, 'cwd') ?? homedir() }, 'cwd');
}

function model(daemon, params) {
  if (params.model === undefined || params.model === null) return undefined;
  const { provider, id } = params.model;
  if (typeof provider !== 'string' || typeof id !== 'string') {
    throw new AgentdError('bad_request', 'model must be {provider, id}');
  }
  // A chat started before the user picked a model names none: it gets the default.
  if (provider === '' && id === '') return undefined;
  return knownModel(daemon.providers, provider, id);
}

function topicOf(daemon, params) {
  const topic = text(params, 'topic');
  if (!daemon.knownTopic(topic)) throw new AgentdError('not_found', `topic ${topic} not found`);
  return topic;
}

const QUEUEING = new Set(['followUp', 'steer']);

// The images of a prompt, each {"type": "image", "data": base64, "mimeType"}.
function images(params) {
  const given = params.images ?? [];
  const valid = Array.isArray(given) && given.every(
    (image) => image?.type === 'image' && typeof image.data === 'string' && typeof image.mimeType === 'string',
  );
  if (!valid) throw new AgentdError('bad_request', 'images must be a list of {type: "image", data, mimeType}');
  return given.map(({ data, mimeType }) => ({ type: 'image', data, mimeType }));
}

// A caller that asks for an idle chat is refused while a turn runs, instead of being queued.
function idleSession(daemon, params) {
  const session = openSession(daemon, params);
  if (params.requireIdle === true && session.busy) throw new AgentdError('busy', `session ${session.id} is busy`);
  return session;
}

export const methods = {
  'agentd.info': (daemon) => daemon.info(),

  'agentd.shutdown': (daemon, connection) => {
    connection.afterReply(() => daemon.exit('shutdown requested'));
    return { stopping: true };
  },

  'agentd.restartWhenIdle': (daemon) => ({ restarting: daemon.restartWhenIdle() }),

  subscribe: (daemon, connection, params) => {
    const topic = topicOf(daemon, params);
    return { topic, seq: daemon.subscribe(connection, topic) };
  },

  unsubscribe: (daemon, connection, params) => {
    const topic = text(params, 'topic');
    return { topic, unsubscribed: daemon.unsubscribe(connection, topic) };
  },

  'session.create': receipted('session.create', (daemon, _connection, params) => {
    const given = optionalText(params, 'sessionId');
    if (given !== undefined && !validSessionId(given)) throw new AgentdError('bad_request', 'sessionId is not a valid id');
    if (given !== undefined && daemon.hasSession(given)) {
      throw new AgentdError('bad_request', `session ${given} already exists`);
    }
    const session = daemon.createSession({
      id: given ?? randomUUID(),
      cwd: workingDirectory(params),
      name: (optionalText(params, 'name') ?? '').trim(),
      model: model(daemon, params),
      thinking: optionalText(params, 'thinking'),
      backend: optionalText(params, 'backend'),
    });
    daemon.openSession(session, optionalText(params, 'capability'));
    return { sessionId: session.id, state: session.state() };
  }),

  'session.open': (daemon, _connection, params) => {
    const session = knownSession(daemon, params);
    daemon.openSession(session, optionalText(params, 'capability'));
    return { sessionId: session.id, state: session.state() };
  },

  'session.reload': async (daemon, _connection, params) => {
    const session = knownSession(daemon, params);
    if (!(await daemon.reloadSession(session))) throw new AgentdError('pi_error', `session ${session.id} cannot be read`);
    return { sessionId: session.id, state: daemon.session(session.id).state() };
  },

  'session.close': (daemon, _connection, params) => {
    const session = knownSession(daemon, params);
    return { sessionId: session.id, closed: daemon.closeSession(session, 'closed on request') };
  },

  'session.state': (daemon, _connection, params) => knownSession(daemon, params).state(),

  'session.setCapability': (daemon, _connection, params) => {
    const session = openSession(daemon, params);
    session.capability = text(params, 'capability');
    return { sessionId: session.id };
  },

  'session.grantDelegate': (daemon, _connection, params) => ({
    granted: daemon.grantDelegate(text(params, 'sessionId'), text(params, 'nonce'), optionalText(params, 'capability') ?? null),
  }),

  'session.prompt': receipted('session.prompt', (daemon, _connection, params) => {
    const session = idleSession(daemon, params);
    const behaviour = optionalText(params, 'streamingBehavior');
    if (behaviour !== undefined && !QUEUEING.has(behaviour)) {
      throw new AgentdError('bad_request', 'streamingBehavior must be followUp or steer');
    }
    return session.prompt(text(params, 'message'), behaviour !== undefined, images(params));
  }),

  'session.fork': (daemon, _connection, params) => {
    const source = knownSession(daemon, params);
    const messages = source.messagesBefore(text(params, 'entryId'));
    optionalText(params, 'requestId');
    const { cwd, name, provider, modelId, thinking, backend } = source.record.session;
    const fork = daemon.createSession({ id: randomUUID(), cwd, name, model: { provider, id: modelId }, thinking, backend });
    fork.record.messages.push(...messages);
    daemon.saveSession(fork);
    return { sessionId: fork.id };
  },

  'session.steer': receipted('session.steer', (daemon, _connection, params) =>
    idleSession(daemon, params).prompt(text(params, 'message'), true),
  ),

  'session.abort': receipted('session.abort', (daemon, _connection, params) => {
    idleSession(daemon, params).abort();
    return { aborted: true };
  }),

  'control.receipt': (daemon, _connection, params) => {
    const requestId = text(params, 'requestId');
    const kept = daemon.receipts.latest(requestId);
    if (kept === undefined) return { requestId, status: 'unknown' };
    return { requestId, status: 'applied', result: kept.result };
  },

  'session.setModel': (daemon, _connection, params) => {
    const session = openSession(daemon, params);
    const chosen = knownModel(daemon.providers, text(params, 'provider'), text(params, 'modelId'));
    session.setModel(chosen.provider, chosen.id);
    return { model: chosen };
  },

  'session.setThinking': (daemon, _connection, params) => {
    const session = openSession(daemon, params);
    const level = text(params, 'level');
    if (level !== 'off') throw new AgentdError('bad_request', `thinking level ${level} is not offered by this model`);
    session.setThinking(level);
    return { level };
  },

  'session.thinkingLevels': (daemon, _connection, params) => {
    openSession(daemon, params);
    return { levels: ['off'] };
  },

  'transcript.get': (daemon, _connection, params) => knownSession(daemon, params).transcript(),

  'transcript.image': (daemon, _connection, params) => knownSession(daemon, params).image(text(params, 'imageRef')),

  ...agentCommands,

  ...mcpMethods,

  'models.catalog': (daemon) => catalog(daemon.providers),

  'models.scope': (daemon, _connection, params) => scope(daemon.providers, params.patterns ?? [], daemon.scope.patterns()),

  'auth.status': (daemon) => authStatus(daemon.providers, daemon.credentials),

  // The key goes back to the relay alone, which checks it before connecting a provider with it.
  'auth.resolve': (daemon, _connection, params) => {
    const provider = text(params, 'provider');
    return { provider, key: daemon.credentials.key(provider) };
  },

  'auth.set': receipted('auth.set', (daemon, _connection, params) => {
    const provider = text(params, 'provider');
    daemon.credentials.set(provider, params.key);
    return { provider, configured: true };
  }),

  'auth.remove': receipted('auth.remove', (daemon, _connection, params) => {
    const provider = text(params, 'provider');
    return { provider, removed: daemon.credentials.remove(provider) };
  }),

  'config.enabledModels.scopeProvider': receipted('config.enabledModels.scopeProvider', (daemon, _connection, params) => {
    const provider = checkedProvider(text(params, 'provider'));
    return { enabledModels: daemon.scope.change(provider, params) };
  }),

  'config.modelsJson.mergeProvider': (daemon, _connection, params) => {
    const provider = text(params, 'provider');
    optionalText(params, 'requestId');
    const kept = daemon.providers.merge(provider, params.config);
    return { provider, models: kept.models.length };
  },
};
