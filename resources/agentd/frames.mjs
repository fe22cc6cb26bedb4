// The wire format of the daemon socket: every message is one JSON text cut into fragments, each a
// 4-byte big-endian header (bit 31 "more fragments follow", bits 0-30 the payload length) and the
// payload. The same limits hold for both directions.

export const MORE = 0x80000000;
export const LENGTH_MASK = 0x7fffffff;
export const MAX_FRAGMENT = 0x4000000; // 64 MiB
export const MAX_MESSAGE = 0x20000000; // 512 MiB

export class FrameError extends Error {}

const utf8 = new TextDecoder('utf-8', { fatal: true });

// Turns the bytes of a stream, in whatever pieces they arrive, into JSON values.
export class FrameReader {
  #pending = [];
  #pendingLength = 0;
  #fragment = null; // { more, length } once a header has been read
  #message = [];
  #messageLength = 0;

  // Takes the next piece of the stream and gives every message it completed, in order.
  // Throws FrameError for an oversized fragment or message, or a body that is not one JSON text.
  push(chunk) {
    this.#pending.push(chunk);
    this.#pendingLength += chunk.length;
    const messages = [];
    for (;;) {
      if (this.#fragment === null) {
        if (this.#pendingLength < 4) break;
        const header = this.#take(4).readUInt32BE(0);
        const length = header & LENGTH_MASK;
        if (length > MAX_FRAGMENT || this.#messageLength + length > MAX_MESSAGE) {
          throw new FrameError('frame too large');
        }
        this.#fragment = { more: (header & MORE) !== 0, length };
      }
      if (this.#pendingLength < this.#fragment.length) break;
      const payload = this.#take(this.#fragment.length);
      this.#message.push(payload);
      this.#messageLength += payload.length;
      const more = this.#fragment.more;
      this.#fragment = null;
      if (!more) messages.push(this.#finishMessage());
    }
    return messages;
  }

  #finishMessage() {
    const body = Buffer.concat(this.#message, this.#messageLength);
    this.#message = [];
    this.#messageLength = 0;
    let text;
    try {
      text = utf8.decode(body);
    } catch {
      throw new FrameError('frame is not UTF-8');
    }
    try {
      // JSON.parse allows exactly JSON white space around the value.
      return JSON.parse(text);
    } catch (error) {
      throw new FrameError(`frame is not JSON: ${error.message}`);
    }
  }

  #take(count) {
    const whole = this.#pending.length === 1 ? this.#pending[0] : Buffer.concat(this.#pending, this.#pendingLength);
    const taken = whole.subarray(0, count);
    const rest = whole.subarray(count);
    this.#pending = rest.length > 0 ? [rest] : [];
    this.#pendingLength = rest.length;
    return taken;
  }
}

// Encodes one message; a body longer than one fragment may carry is cut into several.
export function encodeFrame(value) {
  const body = Buffer.from(JSON.stringify(value), 'utf8');
  if (body.length > MAX_MESSAGE) throw new FrameError('frame too large');
  const parts = [];
  let offset = 0;
  do {
    const length = Math.min(MAX_FRAGMENT, body.length - offset);
    const more = offset + length < body.length;
    const header = Buffer.alloc(4);
    header.writeUInt32BE((more ? MORE : 0) + length, 0);
    parts.push(header, body.subarray(offset, offset + length));
    offset += length;
  } while (offset < body.length);
  return Buffer.concat(parts);
}
