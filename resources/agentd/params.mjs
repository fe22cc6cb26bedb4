// Reading a call's parameters: the texts and folders it must or may carry, and the session it names.
import { isAbsolute } from 'node:path';
import { statSync } from 'node:fs';
import { AgentdError } from './sessions.mjs';

export function text(params, name) {
  const value = params[name];
  if (typeof value !== 'string') throw new AgentdError('bad_request', `${name} must be a text`);
  return value;
}

export function optionalText(params, name) {
  return params[name] === undefined || params[name] === null ? undefined : text(params, name);
}

// An absolute path to an existing folder, when the call names one.
export function optionalFolder(params, name) {
  const path = optionalText(params, name);
  if (path === undefined) return undefined;
  if (!isAbsolute(path)) throw new AgentdError('bad_request', `${name} must be an absolute path`);
  let folder;
  try {
    folder = statSync(path).isDirectory();
  } catch {
    folder = false;
  }
  if (!folder) throw new AgentdError('bad_request', `${name} ${path} is not a folder`);
  return path;
}

// The link passes on a refusal's message without its code, so the relay knows an unknown chat by this
// exact text (pi/agentd/unknown_session.hpp); the id is left out for that reason.
const UNKNOWN_SESSION = 'session not found';

export function knownSession(daemon, params) {
  const id = text(params, 'sessionId');
  const session = daemon.session(id);
  if (session === undefined) throw new AgentdError('not_found', UNKNOWN_SESSION);
  return session;
}

export function openSession(daemon, params) {
  const session = knownSession(daemon, params);
  if (!session.open) throw new AgentdError('not_open', `session ${session.id} is not open`);
  return session;
}
