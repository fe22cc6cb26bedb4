// The model built into the daemon. It needs no network and no key, so a chat answers on a fresh
// machine; it can only work from what the user wrote.

export const OFFLINE_MODEL = Object.freeze({
  provider: 'builtin',
  id: 'offline',
  name: 'Offline model',
  reasoning: false,
  input: ['text'],
  contextWindow: 8192,
  free: true,
});

const GREETING = /^\s*(hi|hello|hey|good (morning|afternoon|evening))\b/i;
const QUOTE_LIMIT = 400;

function quoted(prompt) {
  const text = prompt.trim().replace(/\s+/g, ' ');
  const characters = Array.from(text);
  return characters.length > QUOTE_LIMIT ? `${characters.slice(0, QUOTE_LIMIT).join('')}…` : text;
}

// The whole answer to one prompt.
export function answer(prompt) {
  const text = quoted(prompt);
  if (text === '') return 'Your message was empty. Type something and I will answer.';
  const words = text.split(' ').length;
  const opening = GREETING.test(text)
    ? 'Hello! I am the offline model built into pelorin sh.'
    : text.endsWith('?')
      ? 'That is a good question, but I am the offline model built into pelorin sh and cannot look anything up.'
      : 'I am the offline model built into pelorin sh.';
  return [
    opening,
    `You wrote ${words} ${words === 1 ? 'word' : 'words'}: "${text}"`,
    'Add a model endpoint in the settings to chat with a real model.',
  ].join('\n\n');
}

// The answer cut into the pieces in which it is streamed: words with the white space after them.
export function pieces(text) {
  return text.match(/\s*\S+\s*/g) ?? [];
}
