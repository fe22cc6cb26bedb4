// What the daemon tells about models and credentials: the catalogue (the offline model, then every
// saved endpoint's models), the credential status of each provider, and the model scope.
import { AgentdError } from './sessions.mjs';
import { OFFLINE_MODEL } from './model.mjs';

// OpenCode's providers are listed even while the daemon holds no credential for them.
const OPENCODE_PROVIDERS = ['opencode', 'opencode-go'];

export function catalog(providers) {
  return {
    models: [OFFLINE_MODEL, ...providers.catalogModels()],
    default: { provider: OFFLINE_MODEL.provider, id: OFFLINE_MODEL.id },
  };
}

export function knownModel(providers, provider, id) {
  const offline = provider === OFFLINE_MODEL.provider && id === OFFLINE_MODEL.id;
  if (!offline && providers.find(provider, id) === null) throw new AgentdError('not_found', `model ${provider}/${id} not found`);
  return { provider, id };
}

// {provider: {configured, source}}; a provider is configured by a stored key, and a saved endpoint
// by its key or as keyless.
export function authStatus(providers, credentials) {
  const status = {};
  for (const provider of OPENCODE_PROVIDERS) status[provider] = { configured: false, source: '' };
  for (const provider of credentials.providers()) status[provider] = { configured: true, source: 'stored' };
  for (const provider of providers.providerIds()) {
    status[provider] = { configured: true, source: providers.keyless(provider) ? 'local-only' : 'saved' };
  }
  return status;
}

function matcher(pattern) {
  const escaped = pattern.replace(/[.+?^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*');
  return new RegExp(`^${escaped}$`);
}

// The catalogue models that "provider/id" patterns (with * for any text) name. No patterns stand for
// the stored scope, and an empty scope for every model, as the model picker offers them.
export function scope(providers, patterns, stored) {
  if (!Array.isArray(patterns) || patterns.some((p) => typeof p !== 'string')) {
    throw new AgentdError('bad_request', 'patterns must be a list of texts');
  }
  const models = catalog(providers).models;
  const chosen = patterns.length > 0 ? patterns : stored;
  if (chosen.length === 0) return { models };
  const matchers = chosen.map(matcher);
  return { models: models.filter((m) => matchers.some((re) => re.test(`${m.provider}/${m.id}`))) };
}
