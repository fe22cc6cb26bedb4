// The agent daemon: runs the chat sessions and serves them on a Unix socket to the coding service.
//
//   node agentd.mjs --socket <path> --support <folder> --relay-url <url> --app-version <version>
//
// The spawn secret comes as one line on standard input; a connection must prove it before it may call.
// Output goes to standard output and error, which the launcher sends to the daemon's log.
import { parseArgs } from 'node:util';
import { fileURLToPath } from 'node:url';
import { Connection } from './connection.mjs';
import { Daemon } from './daemon.mjs';
import { identityOf } from './identity.mjs';
import { listen, watchSocket } from './server.mjs';

const OPTIONS = ['socket', 'support', 'relay-url', 'app-version'];
const EXIT_FLUSH_MS = 1000;
const DEFAULT_STREAM_INTERVAL_MS = 20;
const DEFAULT_SOCKET_CHECK_MS = 5000;

function launchArguments() {
  const { values } = parseArgs({
    options: Object.fromEntries(OPTIONS.map((name) => [name, { type: 'string' }])),
    strict: true,
  });
  const missing = OPTIONS.filter((name) => typeof values[name] !== 'string' || values[name] === '');
  if (missing.length > 0) throw new Error(`missing ${missing.map((name) => `--${name}`).join(', ')}`);
  return values;
}

// The first line of standard input; none when the input ends without one.
function readSecret() {
  return new Promise((resolve) => {
    let text = '';
    const done = () => {
      process.stdin.removeAllListeners('data');
      process.stdin.destroy();
      const line = text.split('\n', 1)[0].replace(/\r$/, '');
      resolve(line === '' ? null : line);
    };
    process.stdin.setEncoding('utf8');
    process.stdin.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) done();
    });
    process.stdin.once('end', done);
    process.stdin.once('error', done);
  });
}

// A setting from the environment: a whole number of milliseconds, or the default.
function milliseconds(name, fallback) {
  const value = Number.parseInt(process.env[name] ?? '', 10);
  return Number.isInteger(value) && value >= 0 ? value : fallback;
}

async function main() {
  process.umask(0o077);
  const args = launchArguments();
  const secret = await readSecret();
  const sockets = new Set();
  let stopListening = () => {};
  let exiting = false;

  const exit = async (reason, code = 0) => {
    if (exiting) return;
    exiting = true;
    console.log(`agentd: exiting: ${reason}`);
    daemon.stopAll();
    stopListening();
    // What was answered as saved must be on the disk before the process goes.
    await daemon.saved();
    const flushed = [...sockets].map((connection) => {
      connection.close();
      return connection.flushed();
    });
    await Promise.race([Promise.all(flushed), new Promise((resolve) => setTimeout(resolve, EXIT_FLUSH_MS))]);
    process.exit(code);
  };

  const daemon = new Daemon({
    supportDir: args.support,
    identity: identityOf(fileURLToPath(import.meta.url), args['app-version']),
    streamIntervalMs: milliseconds('PELORIN_AGENTD_STREAM_MS', DEFAULT_STREAM_INTERVAL_MS),
    onExit: (reason) => exit(reason),
  });

  process.on('SIGTERM', () => exit('SIGTERM'));
  process.on('SIGINT', () => exit('SIGINT'));
  process.on('uncaughtException', (error) => {
    console.error('agentd: unexpected failure:', error);
    exit('unexpected failure', 1);
  });

  stopListening = await listen(args.socket, (socket) => {
    const connection = new Connection(socket, daemon, secret);
    sockets.add(connection);
    socket.once('close', () => sockets.delete(connection));
    connection.start();
  });
  watchSocket(args.socket, Math.max(1, milliseconds('PELORIN_AGENTD_SOCKET_CHECK_MS', DEFAULT_SOCKET_CHECK_MS)), () =>
    exit('socket removed'),
  );
  console.log(`agentd: pid ${process.pid} serving ${args.socket} for app version ${args['app-version']}`);
}

main().catch((error) => {
  console.error(`agentd: ${error.message}`);
  process.exit(1);
});
