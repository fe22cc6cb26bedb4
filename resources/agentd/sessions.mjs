// One chat: its summary, its messages, and the turns that answer its prompts. A turn streams the
// answer as agent events; prompts that arrive during a turn wait in a queue when the caller asked for
// that, and are refused as busy otherwise.
import { basename } from 'node:path';
import { randomUUID } from 'node:crypto';
import { answer, OFFLINE_MODEL, pieces } from './model.mjs';
import { ChatError, streamChat } from './chat.mjs';

export class AgentdError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

function now() {
  return new Date();
}

export class Session {
  #record; // { session: { id, cwd, name, createdAt, updatedAt, provider, modelId, thinking, backend }, messages }
  #hooks; // { emit(sessionId, event), changed(session), save(session, messages), endpoint(provider, id), streamIntervalMs }
  #file;
  #turn = null;
  #turnStart = 0; // the index of the running turn's first message
  #queue = [];
  #progress = null; // { type: 'agent_settled' } once the last turn has settled
  open = false;
  capability = null;
  delegates = new Map(); // child session id -> the capability granted for it

  constructor(record, file, hooks) {
    this.#record = record;
    this.#file = file;
    this.#hooks = hooks;
  }

  static create({ id, cwd, name, model, thinking, backend }, file, hooks) {
    const time = now().toISOString();
    return new Session(
      {
        session: {
          id,
          cwd,
          name,
          createdAt: time,
          updatedAt: time,
          provider: model?.provider ?? OFFLINE_MODEL.provider,
          modelId: model?.id ?? OFFLINE_MODEL.id,
          thinking: thinking ?? 'off',
          backend: backend ?? '',
        },
        messages: [],
      },
      file,
      hooks,
    );
  }

  get id() {
    return this.#record.session.id;
  }

  get busy() {
    return this.#turn !== null;
  }

  get record() {
    return this.#record;
  }

  // How many of the first messages are done with: only a running turn's messages change.
  get finishedMessages() {
    return this.#turn === null ? this.#record.messages.length : this.#turnStart;
  }

  // The summary the directory lists for this session.
  summary() {
    const { session, messages } = this.#record;
    const lastUser = messages.findLast((message) => message.role === 'user');
    const updated = new Date(session.updatedAt);
    return {
      id: session.id,
      backend: session.backend,
      cwd: session.cwd,
      path: this.#file,
      projectName: basename(session.cwd) || session.cwd,
      projectPath: session.cwd,
      projectHidden: false,
      name: session.name || 'Untitled chat',
      preview: lastUser ? textOf(lastUser).slice(0, 200) : '',
      updatedAt: session.updatedAt,
      updatedUnixMs: updated.getTime(),
      provider: session.provider,
      modelId: session.modelId,
      thinking: session.thinking,
      messageCount: messages.length,
      hasImages: false,
      status: this.busy ? 'running' : this.open ? 'active' : 'idle',
      managed: this.open,
      working: this.busy,
      external: false,
      open: this.open,
      busy: this.busy,
      turnOpen: this.busy,
      pinned: false,
      archived: false,
    };
  }

  transcript() {
    return { session: this.summary(), messages: this.#record.messages };
  }

  state() {
    const { session, messages } = this.#record;
    return {
      sessionId: session.id,
      cwd: session.cwd,
      name: session.name,
      sessionFile: this.#file,
      model: { provider: session.provider, id: session.modelId },
      thinkingLevel: session.thinking,
      isStreaming: this.busy,
      isCompacting: false,
      busy: this.busy,
      controlProgress: this.#progress,
      pendingInteractions: [],
      messageCount: messages.length,
      pendingMessageCount: this.#queue.length,
    };
  }

  // The chat's figures; the offline model counts no tokens and costs nothing.
  stats() {
    const { session, messages } = this.#record;
    const count = (role) => messages.filter((message) => message.role === role).length;
    return {
      sessionId: session.id,
      userMessages: count('user'),
      assistantMessages: count('assistant'),
      totalMessages: messages.length,
      tokens: { input: 0, output: 0, total: 0 },
      cost: 0,
    };
  }

  setModel(provider, modelId) {
    this.#record.session.provider = provider;
    this.#record.session.modelId = modelId;
    this.#touch([]);
  }

  setThinking(level) {
    this.#record.session.thinking = level;
    this.#touch([]);
  }

  // Starts a turn for the message and its images, or queues it when a turn runs and `queueWhenBusy`
  // is set.
  prompt(message, queueWhenBusy, images = []) {
    if (this.busy) {
      if (!queueWhenBusy) throw new AgentdError('busy', `session ${this.id} is busy`);
      this.#queue.push({ message, images });
      return { queued: true };
    }
    this.#startTurn(message, images);
    return { queued: false };
  }

  // The image at `imageRef` ("<message id>/<content index>") of the transcript.
  image(imageRef) {
    const cut = imageRef.lastIndexOf('/');
    const message = this.#record.messages.find((entry) => entry.id === imageRef.slice(0, cut));
    const part = cut < 0 ? undefined : message?.content?.[Number(imageRef.slice(cut + 1))];
    if (part?.type !== 'image') throw new AgentdError('not_found', `image ${imageRef} not found`);
    return { mimeType: part.mimeType, data: part.data };
  }

  // The messages before the entry, for a chat that branches there.
  messagesBefore(entryId) {
    const index = this.#record.messages.findIndex((message) => message.id === entryId);
    if (index < 0) throw new AgentdError('not_found', `entry ${entryId} not found`);
    return structuredClone(this.#record.messages.slice(0, index));
  }

  abort() {
    this.#queue = [];
    if (this.#turn === null) return;
    this.#turn.aborted = true;
    this.#turn.controller?.abort();
  }

  // Ends a running turn at once, keeping what was answered so far.
  stop() {
    this.abort();
    if (this.#turn !== null) this.#finishTurn();
  }

  #startTurn(text, images) {
    const content = [{ type: 'text', text }, ...images];
    const user = { id: randomUUID(), role: 'user', timestamp: now().toISOString(), content };
    const { provider, modelId } = this.#record.session;
    const assistant = {
      id: randomUUID(),
      role: 'assistant',
      timestamp: now().toISOString(),
      content: [{ type: 'text', text: '' }],
      provider,
      model: modelId,
      stopReason: '',
    };
    const offline = provider === OFFLINE_MODEL.provider && modelId === OFFLINE_MODEL.id;
    const rest = offline ? pieces(answer(text)) : [];
    this.#turn = { user, assistant, rest, aborted: false, timer: null, controller: null, error: null };
    this.#turnStart = this.#record.messages.length;
    this.#progress = { type: 'turn' };
    this.#emit({ type: 'agent_start' });
    this.#emit({ type: 'turn_start' });
    this.#record.messages.push(user);
    this.#emit({ type: 'message_start', message: user });
    this.#emit({ type: 'message_end', message: user });
    this.#record.messages.push(assistant);
    this.#emit({ type: 'message_start', message: assistant });
    this.#emit({ type: 'message_update', assistantMessageEvent: { type: 'text_start', contentIndex: 0 } });
    this.#touch([user, assistant]);
    if (offline) this.#scheduleNextPiece();
    else this.#streamFrom(this.#hooks.endpoint(provider, modelId));
  }

  // A turn of a saved endpoint's model. Its callbacks check that the turn still runs: a stopped turn
  // has been finished already.
  #streamFrom(endpoint) {
    const turn = this.#turn;
    turn.controller = new AbortController();
    const { provider, modelId } = this.#record.session;
    const streamed =
      endpoint === null
        ? Promise.reject(new ChatError(`model ${provider}/${modelId} is not available`))
        : streamChat(endpoint, chatMessages(this.#record.messages.slice(0, -1)), {
            signal: turn.controller.signal,
            onDelta: (delta) => this.#turn === turn && this.#addDelta(turn, delta),
          });
    streamed.then(
      () => this.#turn === turn && this.#finishTurn(),
      (error) => {
        if (this.#turn !== turn) return;
        if (!turn.aborted) turn.error = error instanceof ChatError ? error.message : `the model endpoint failed: ${error.message}`;
        this.#finishTurn();
      },
    );
  }

  #scheduleNextPiece() {
    this.#turn.timer = setTimeout(() => this.#streamPiece(), this.#hooks.streamIntervalMs);
  }

  #streamPiece() {
    const turn = this.#turn;
    if (turn.aborted || turn.rest.length === 0) {
      this.#finishTurn();
      return;
    }
    this.#addDelta(turn, turn.rest.shift());
    this.#scheduleNextPiece();
  }

  #addDelta(turn, delta) {
    turn.assistant.content[0].text += delta;
    this.#emit({ type: 'message_update', assistantMessageEvent: { type: 'text_delta', contentIndex: 0, delta } });
    this.#hooks.changed(this);
  }

  #finishTurn() {
    const turn = this.#turn;
    clearTimeout(turn.timer);
    const { assistant, user } = turn;
    assistant.stopReason = turn.aborted ? 'aborted' : turn.error !== null ? 'error' : 'stop';
    if (turn.error !== null) assistant.errorMessage = turn.error;
    this.#emit({
      type: 'message_update',
      assistantMessageEvent: { type: 'text_end', contentIndex: 0, content: assistant.content[0].text },
    });
    this.#emit({ type: 'message_end', message: assistant });
    this.#emit({ type: 'turn_end', message: assistant });
    this.#turn = null;
    this.#touch([assistant]);
    this.#emit({ type: 'agent_end', messages: [user, assistant] });
    const next = this.#queue.shift();
    if (next !== undefined) {
      this.#startTurn(next.message, next.images);
      return;
    }
    this.#progress = { type: 'agent_settled' };
    this.#emit({ type: 'agent_settled' });
  }

  // Saves the session's fields and `messages`, the messages that are new or changed since the last save.
  #touch(messages) {
    this.#record.session.updatedAt = now().toISOString();
    this.#hooks.save(this, messages);
    this.#hooks.changed(this);
  }

  #emit(event) {
    this.#hooks.emit(this.id, event);
  }
}

// The chat so far as an OpenAI-compatible endpoint reads it; failed or empty answers are left out.
function chatMessages(messages) {
  return messages
    .filter((message) => message.role === 'user' || (message.role === 'assistant' && message.stopReason !== 'error'))
    .map((message) => ({ role: message.role, content: textOf(message) }))
    .filter((message) => message.role === 'user' || message.content !== '');
}

function textOf(message) {
  if (typeof message.content === 'string') return message.content;
  if (!Array.isArray(message.content)) return '';
  return message.content
    .filter((part) => part?.type === 'text' && typeof part.text === 'string')
    .map((part) => part.text)
    .join('');
}
