// Model endpoints the user saved: OpenAI-compatible servers, each under a provider id, with the
// models chosen from it. They live in <support>/agentd/providers.json, owner-only because it holds
// the endpoints' API keys, and replaced atomically so a crash leaves the old or the new list.
import { keptFile, readKept, writeKept } from './kept_file.mjs';
import { AgentdError } from './sessions.mjs';
import { OFFLINE_MODEL } from './model.mjs';
import { NO_KEY } from './chat.mjs';

export const API = 'openai-completions';
const PROVIDER_ID = /^[a-z0-9][a-z0-9-]{0,47}$/;
const TEXT_LIMIT = 240;

function refuse(message) {
  throw new AgentdError('bad_request', message);
}

function oneLine(value, name) {
  if (typeof value !== 'string' || value.trim() === '' || value.length > TEXT_LIMIT || /[\0\r\n]/.test(value)) {
    refuse(`${name} must be a text of one line`);
  }
  return value.trim();
}

function limit(value, name) {
  if (value === undefined || value === null) return null;
  if (!Number.isSafeInteger(value) || value <= 0) refuse(`${name} must be a positive whole number`);
  return value;
}

function baseUrl(value) {
  let url;
  try {
    url = new URL(typeof value === 'string' ? value : '');
  } catch {
    refuse('baseUrl must be an http or https URL');
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') refuse('baseUrl must be an http or https URL');
  if (url.username !== '' || url.password !== '' || url.search !== '' || url.hash !== '') {
    refuse('baseUrl cannot include credentials, a query, or a fragment');
  }
  return value.replace(/\/+$/, '');
}

function model(entry, index) {
  if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) refuse(`models[${index}] must be an object`);
  const id = oneLine(entry.id, `models[${index}].id`);
  const input = Array.isArray(entry.input) ? entry.input.filter((kind) => kind === 'text' || kind === 'image') : [];
  return {
    id,
    name: entry.name === undefined || entry.name === null || entry.name === '' ? id : oneLine(entry.name, `models[${index}].name`),
    reasoning: entry.reasoning === true,
    input: input.length > 0 ? input : ['text'],
    contextWindow: limit(entry.contextWindow, `models[${index}].contextWindow`),
    maxTokens: limit(entry.maxTokens, `models[${index}].maxTokens`),
  };
}

// The provider's configuration as it is kept, or a bad_request refusal naming what is wrong.
export function checkedProvider(provider, config) {
  if (typeof provider !== 'string' || !PROVIDER_ID.test(provider)) refuse('provider must be an id of a-z, 0-9 and -');
  if (provider === OFFLINE_MODEL.provider) refuse(`provider ${provider} is built in`);
  if (config === null || typeof config !== 'object' || Array.isArray(config)) refuse('config must be an object');
  if (config.api !== API) refuse(`api must be ${API}`);
  const url = baseUrl(config.baseUrl);
  if (typeof config.apiKey !== 'string' || config.apiKey === '' || /[\0\r\n]/.test(config.apiKey)) {
    refuse('apiKey must be a text of one line');
  }
  if (!Array.isArray(config.models) || config.models.length === 0) refuse('models must list at least one model');
  const models = config.models.map(model);
  if (new Set(models.map((m) => m.id)).size !== models.length) refuse('models must not repeat an id');
  return { baseUrl: url, api: API, apiKey: config.apiKey, models };
}

export class ProviderStore {
  #file;
  #providers = new Map();

  constructor(supportDir) {
    this.#file = keptFile(supportDir, 'providers.json');
    this.#load();
  }

  // Replaces the provider's configuration; the other providers stay as they are.
  merge(provider, config) {
    const kept = checkedProvider(provider, config);
    const next = new Map(this.#providers);
    next.set(provider, kept);
    this.#save(next);
    this.#providers = next;
    return kept;
  }

  // The saved models as the catalogue lists them; no key leaves this store this way.
  catalogModels() {
    const models = [];
    for (const [provider, config] of this.#providers) {
      for (const m of config.models) {
        const entry = { provider, id: m.id, name: m.name, reasoning: m.reasoning, input: [...m.input] };
        if (m.contextWindow !== null) entry.contextWindow = m.contextWindow;
        models.push(entry);
      }
    }
    return models;
  }

  // The endpoint and model for a saved (provider, id), or null.
  find(provider, id) {
    const config = this.#providers.get(provider);
    const found = config?.models.find((m) => m.id === id);
    return found === undefined ? null : { baseUrl: config.baseUrl, apiKey: config.apiKey, model: found };
  }

  providerIds() {
    return [...this.#providers.keys()];
  }

  keyless(provider) {
    return this.#providers.get(provider)?.apiKey === NO_KEY;
  }

  #load() {
    const saved = readKept(this.#file, 'saved providers', (value) => {
      const providers = new Map();
      for (const [provider, config] of Object.entries(value?.providers ?? {})) {
        providers.set(provider, checkedProvider(provider, config));
      }
      return providers;
    });
    if (saved !== null) this.#providers = saved;
  }

  #save(providers) {
    writeKept(this.#file, 'saved providers', { providers: Object.fromEntries(providers) });
  }
}
