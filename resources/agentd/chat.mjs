// A turn answered by a saved OpenAI-compatible endpoint: POST <baseUrl>/chat/completions with the
// chat so far, streamed back as server-sent events. Errors are worded for the chat; none of them
// quotes the key or the request.
// The key saved for an endpoint that needs none: no Authorization header is sent.
export const NO_KEY = 'local-only';

export class ChatError extends Error {}

function hostOf(baseUrl) {
  try {
    return new URL(baseUrl).host;
  } catch {
    return baseUrl;
  }
}

async function send(endpoint, messages, signal) {
  const headers = { 'Content-Type': 'application/json', Accept: 'text/event-stream' };
  if (endpoint.apiKey !== NO_KEY) headers.Authorization = `Bearer ${endpoint.apiKey}`;
  try {
    return await fetch(`${endpoint.baseUrl}/chat/completions`, {
      method: 'POST',
      headers,
      body: JSON.stringify({ model: endpoint.model.id, messages, stream: true }),
      redirect: 'manual',
      signal,
    });
  } catch (error) {
    if (signal.aborted) throw error;
    const cause = error.cause?.code ?? error.cause?.message ?? error.message;
    throw new ChatError(`could not reach ${hostOf(endpoint.baseUrl)}: ${cause}`);
  }
}

// The text of one event's data, or null for the end of the answer.
function contentOf(data) {
  if (data === '[DONE]') return null;
  let event;
  try {
    event = JSON.parse(data);
  } catch {
    throw new ChatError('the model endpoint sent an event that is not JSON');
  }
  if (event?.error !== undefined) {
    const message = typeof event.error?.message === 'string' ? event.error.message : 'unknown error';
    throw new ChatError(`the model endpoint reported an error: ${message}`);
  }
  const content = event?.choices?.[0]?.delta?.content;
  return typeof content === 'string' ? content : '';
}

// Streams the answer, calling onDelta(text) for each piece, until the endpoint sends [DONE].
export async function streamChat(endpoint, messages, { signal, onDelta }) {
  const response = await send(endpoint, messages, signal);
  if (response.status >= 300 && response.status < 400) {
    throw new ChatError('the model endpoint redirected the request; save the destination URL instead');
  }
  if (!response.ok) {
    await response.body?.cancel().catch(() => {});
    const reason = response.statusText ? ` ${response.statusText}` : '';
    throw new ChatError(`the model endpoint answered ${response.status}${reason}`);
  }
  if (response.body === null) throw new ChatError('the model endpoint answered without a body');
  const decoder = new TextDecoder();
  let buffer = '';
  try {
    for await (const chunk of response.body) {
      buffer += decoder.decode(chunk, { stream: true });
      let end;
      while ((end = buffer.indexOf('\n')) !== -1) {
        const line = buffer.slice(0, end).replace(/\r$/, '');
        buffer = buffer.slice(end + 1);
        if (!line.startsWith('data:')) continue;
        const content = contentOf(line.slice('data:'.length).trim());
        if (content === null) return;
        if (content !== '') onDelta(content);
      }
    }
  } catch (error) {
    if (signal.aborted || error instanceof ChatError) throw error;
    throw new ChatError(`the model endpoint's answer broke off: ${error.cause?.code ?? error.message}`);
  }
  throw new ChatError("the model endpoint's answer ended before it was complete");
}
