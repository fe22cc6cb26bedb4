// The Pi agent's commands that the offline model has little use for. It keeps no context that a
// summary could shorten, asks its user no questions and offers no slash commands, yet each command
// is checked and answered as the agent answers it, so that callers meet the same refusals.
import { AgentdError } from './sessions.mjs';
import { knownSession, openSession, optionalFolder, optionalText, text } from './params.mjs';
import { receipted } from './receipts.mjs';

// The one form of an extension UI answer: cancelled, a yes or no, or a text.
function uiAnswer(params) {
  if (params.cancelled === true) return { cancelled: true };
  if (typeof params.confirmed === 'boolean') return { confirmed: params.confirmed };
  if (typeof params.value === 'string') return { value: params.value };
  throw new AgentdError('bad_request', 'an answer needs cancelled, confirmed or value');
}

export const agentCommands = {
  'session.compact': receipted('session.compact', (daemon, _connection, params) => {
    const session = openSession(daemon, params);
    optionalText(params, 'customInstructions');
    return { sessionId: session.id, compacted: false, messageCount: session.state().messageCount };
  }),

  'session.uiResponse': (daemon, _connection, params) => {
    openSession(daemon, params);
    const id = text(params, 'id');
    uiAnswer(params);
    // The offline model never asks, so no answer has a question waiting for it.
    throw new AgentdError('not_found', `ui request ${id} not found`);
  },

  // The composer asks for a chat's commands without opening it, or for a folder's before a chat
  // exists there.
  'session.commands': (daemon, _connection, params) => {
    const chat = optionalText(params, 'sessionId') === undefined ? undefined : knownSession(daemon, params);
    const folder = optionalFolder(params, 'cwd');
    if (chat === undefined && folder === undefined) {
      throw new AgentdError('bad_request', 'sessionId or cwd is required');
    }
    return { commands: [] };
  },

  'session.stats': (daemon, _connection, params) => knownSession(daemon, params).stats(),
};
