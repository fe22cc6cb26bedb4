// The daemon's state shared by every connection: the sessions, the topics, and the connections that
// hear events. Connections come and go; sessions stay open until they are closed or the daemon ends.
import { Session } from './sessions.mjs';
import { ProviderStore } from './providers.mjs';
import { CredentialStore } from './credentials.mjs';
import { ModelScope } from './model_scope.mjs';
import { SessionStore } from './store.mjs';
import { McpStore } from './mcp_store.mjs';
import { Topic } from './topics.mjs';
import { DirectoryCopy } from './directory_copy.mjs';
import { TranscriptCopy } from './transcript_copy.mjs';
import { DelegateRequests } from './delegates.mjs';
import { Receipts } from './receipts.mjs';

export const PROTOCOL = 2;
const TRANSCRIPT_TOPIC = 'transcript:';

export class Daemon {
  #store;
  providers;
  mcp;
  credentials;
  scope;
  #sessions = new Map();
  #connections = new Set();
  #topics = new Map();
  #restartWhenIdle = false;
  #onExit;
  delegates = new DelegateRequests();
  identity; // { appVersion, build(), pid, node, startedAt }
  receipts = new Receipts();
  streamIntervalMs;

  // `onExit(reason)` is called once when the daemon has decided to end.
  constructor({ supportDir, identity, streamIntervalMs, onExit }) {
    this.identity = identity;
    this.streamIntervalMs = streamIntervalMs;
    this.#onExit = onExit;
    this.#store = new SessionStore(supportDir);
    this.providers = new ProviderStore(supportDir);
    this.mcp = new McpStore(supportDir);
    this.credentials = new CredentialStore(supportDir);
    this.scope = new ModelScope(supportDir);
    for (const record of this.#store.loadAll()) this.#add(new Session(record, this.#store.fileOf(record.session.id), this.#hooks()));
  }

  hello() {
    return {
      t: 'hello',
      protocol: PROTOCOL,
      agentd: this.identity.appVersion,
      build: this.identity.build(),
      pi: '',
      node: this.identity.node,
      pid: this.identity.pid,
      open: this.openIds(),
      busy: this.busy(),
    };
  }

  info() {
    const { open, ...hello } = this.hello();
    delete hello.t;
    return {
      ...hello,
      open,
      sessions: [...this.#sessions.values()].filter((s) => s.open).map((s) => ({ sessionId: s.id, busy: s.busy })),
      uptimeMs: Date.now() - this.identity.startedAt,
      rss: process.memoryUsage.rss(),
    };
  }

  openIds() {
    return [...this.#sessions.values()].filter((s) => s.open).map((s) => s.id);
  }

  busy() {
    return [...this.#sessions.values()].some((s) => s.busy);
  }

  attach(connection) {
    this.#connections.add(connection);
  }

  detach(connection) {
    this.#connections.delete(connection);
    for (const topic of this.#topics.values()) topic.unsubscribe(connection);
    this.#pruneTopics();
  }

  session(id) {
    return this.#sessions.get(id);
  }

  hasSession(id) {
    return this.#sessions.has(id);
  }

  createSession(fields) {
    const session = Session.create(fields, this.#store.fileOf(fields.id), this.#hooks());
    this.#saving(this.#store.create(session.record));
    this.#add(session);
    return session;
  }

  // Writes the session's record whole and tells every connection about its change.
  saveSession(session) {
    this.#saving(this.#store.create(session.record));
    this.#changed(session);
  }

  // A promise that ends when every save asked for so far has ended.
  saved() {
    return this.#store.settled();
  }

  // Marks the session open and tells every connection; opening an open session only renews it.
  openSession(session, capability) {
    if (capability !== undefined) session.capability = capability;
    if (session.open) return;
    session.open = true;
    this.emit(session.id, { type: 'session_opened' });
    this.#changed(session);
  }

  closeSession(session, reason) {
    if (!session.open) return false;
    session.stop();
    session.open = false;
    session.capability = null;
    session.delegates.clear();
    this.emit(session.id, { type: 'session_closed', reason });
    this.#changed(session);
    return true;
  }

  // Reads the session from its files again, once they hold all its saves; false when it cannot be read.
  // A running turn ends first, so that the save of what it answered is read too, not written after the
  // read beside the new object; a turn started while the saves are waited for ends as well.
  async reloadSession(session) {
    do {
      session.stop();
      await this.#store.settled(session.id);
    } while (session.busy);
    const record = this.#store.load(session.id);
    if (record === null) return false;
    const reloaded = new Session(record, this.#store.fileOf(session.id), this.#hooks());
    reloaded.open = session.open;
    reloaded.capability = session.capability;
    reloaded.delegates = session.delegates;
    this.#sessions.set(session.id, reloaded);
    this.openSession(reloaded);
    this.#changed(reloaded);
    return true;
  }

  // Hands the child's capability to the session that asked for it as a delegate, when this daemon
  // issued that request; any other grant has no effect. A grant without capability uses the request up.
  grantDelegate(child, nonce, capability) {
    const requester = this.#sessions.get(this.delegates.take(child, nonce));
    if (requester === undefined || !requester.open || capability === null) return false;
    requester.delegates.set(child, capability);
    return true;
  }

  // Subscribes the connection to a topic; gives the number of the snapshot frame it was sent.
  subscribe(connection, name) {
    let topic = this.#topics.get(name);
    if (topic === undefined) {
      topic = new Topic(name, this.#copy(name), this.#sessionOfTopic(name));
      this.#topics.set(name, topic);
    }
    return topic.subscribe(connection);
  }

  unsubscribe(connection, name) {
    const topic = this.#topics.get(name);
    const was = topic?.unsubscribe(connection) ?? false;
    this.#pruneTopics();
    return was;
  }

  knownTopic(name) {
    if (name === 'directory') return true;
    return name.startsWith(TRANSCRIPT_TOPIC) && this.#sessions.has(name.slice(TRANSCRIPT_TOPIC.length));
  }

  emit(sessionId, event) {
    const frame = { t: 'event', event };
    if (sessionId !== null) frame.session = sessionId;
    for (const connection of this.#connections) connection.send(frame);
    if (event.type === 'agent_settled' && this.#restartWhenIdle && !this.busy()) this.#onExit('restart when idle');
  }

  exit(reason) {
    this.#onExit(reason);
  }

  // Ends the daemon as soon as no session is busy, so that the launcher can start the current build.
  restartWhenIdle() {
    this.#restartWhenIdle = true;
    const now = !this.busy();
    if (now) setImmediate(() => this.#onExit('restart when idle'));
    return now;
  }

  // Ends every running turn, keeping what each had answered.
  stopAll() {
    for (const session of this.#sessions.values()) session.stop();
  }

  #add(session) {
    this.#sessions.set(session.id, session);
    this.#changed(session);
  }

  #hooks() {
    return {
      emit: (sessionId, event) => this.emit(sessionId, event),
      changed: (session) => this.#changed(session),
      save: (session, messages) => this.#saving(this.#store.save(session.record, messages)),
      endpoint: (provider, id) => this.providers.find(provider, id),
      streamIntervalMs: this.streamIntervalMs,
    };
  }

  // Every frame sent after a save reaches its connection once the save has ended: what a peer hears
  // of has been saved, while the saves of many chats run side by side.
  #saving(promise) {
    for (const connection of this.#connections) connection.waitFor(promise);
  }

  #changed(session) {
    this.#topics.get('directory')?.update(session);
    this.#topics.get(TRANSCRIPT_TOPIC + session.id)?.update(session);
  }

  // The copy a new topic's subscribers are kept in step with.
  #copy(name) {
    if (name === 'directory') return new DirectoryCopy(this.#sessions.values());
    return new TranscriptCopy(this.#sessions.get(name.slice(TRANSCRIPT_TOPIC.length)));
  }

  #sessionOfTopic(name) {
    return name.startsWith(TRANSCRIPT_TOPIC) ? name.slice(TRANSCRIPT_TOPIC.length) : null;
  }

  #pruneTopics() {
    for (const [name, topic] of this.#topics) if (topic.subscriberCount === 0) this.#topics.delete(name);
  }
}
