// The models the agents may use: "provider/id" patterns, * standing for any text, in
// <support>/agentd/scope.json. No pattern at all means every model is allowed. The settings change
// the patterns one provider at a time.
import { keptFile, readKept, writeKept } from './kept_file.mjs';
import { AgentdError } from './sessions.mjs';

const WHAT = 'model scope';

function refuse(message) {
  throw new AgentdError('bad_request', message);
}

function texts(value, name) {
  if (!Array.isArray(value) || value.some((item) => typeof item !== 'string' || item === '')) {
    refuse(`${name} must be a list of texts`);
  }
  return value;
}

export class ModelScope {
  #file;
  #patterns = [];

  constructor(supportDir) {
    this.#file = keptFile(supportDir, 'scope.json');
    const saved = readKept(this.#file, WHAT, (value) => texts(value?.enabledModels, 'enabledModels'));
    if (saved !== null) this.#patterns = saved;
  }

  patterns() {
    return [...this.#patterns];
  }

  // change: {"change": "connect"} lets a newly connected provider's models in when the scope is
  // narrowed; {"change": "choose", "patterns", "others"} replaces the provider's patterns, keeping
  // every model of the other providers allowed when nothing was narrowed yet; {"change":
  // "disconnect"} drops the provider's patterns.
  change(provider, params) {
    const own = (pattern) => pattern.startsWith(`${provider}/`);
    const current = this.#patterns;
    let next;
    switch (params.change) {
      case 'connect':
        next = current.length === 0 || current.some(own) ? current : [...current, `${provider}/*`];
        break;
      case 'choose': {
        const chosen = texts(params.patterns, 'patterns');
        if (chosen.length === 0 || !chosen.every(own)) refuse(`patterns must name models of ${provider}`);
        const others = texts(params.others ?? [], 'others').filter((other) => other !== provider);
        const kept = current.length === 0 ? others.map((other) => `${other}/*`) : current.filter((p) => !own(p));
        next = [...new Set([...kept, ...chosen])];
        break;
      }
      case 'disconnect':
        next = current.filter((pattern) => !own(pattern));
        break;
      default:
        refuse('change must be connect, choose or disconnect');
    }
    writeKept(this.#file, WHAT, { enabledModels: next });
    this.#patterns = next;
    return this.patterns();
  }
}
