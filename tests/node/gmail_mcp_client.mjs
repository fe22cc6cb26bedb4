// Signs in to the relay's Gmail connector as an MCP client does and then uses it through the MCP
// SDK's Streamable HTTP client. Prints what it saw as one JSON object: the sign-in road (metadata,
// redirects, token), the server's identity and instructions, the tools, three tool calls, and every
// HTTP exchange the SDK made (method, status, the headers it sent).
// Usage: node gmail_mcp_client.mjs RELAY_BASE CLIENT_ID
import { createHash, randomBytes } from 'node:crypto';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [base, clientId] = process.argv.slice(2);
const redirectUri = 'http://127.0.0.1:1/callback';
const base64url = (bytes) => Buffer.from(bytes).toString('base64url');

// The sign-in road, as an OAuth client with PKCE takes it.
const resource = await (await fetch(`${base}/.well-known/oauth-protected-resource/gmail/mcp`)).json();
const metadata = await (await fetch(`${base}/gmail/oauth/metadata`)).json();
const verifier = base64url(randomBytes(32));
const state = base64url(randomBytes(16));
const authorize = new URL(metadata.authorization_endpoint);
for (const [name, value] of Object.entries({
  response_type: 'code', client_id: clientId, redirect_uri: redirectUri, scope: resource.scopes_supported.join(' '),
  state, code_challenge: base64url(createHash('sha256').update(verifier).digest()), code_challenge_method: 'S256',
  resource: resource.resource, prompt: 'none',
})) authorize.searchParams.append(name, value);
const toGoogle = await fetch(authorize, { redirect: 'manual' });
const consent = await fetch(toGoogle.headers.get('location'), { redirect: 'manual' });
const back = new URL(consent.headers.get('location'));
const token = await fetch(metadata.token_endpoint, {
  method: 'POST',
  headers: { 'content-type': 'application/x-www-form-urlencoded' },
  body: new URLSearchParams({
    grant_type: 'authorization_code', code: back.searchParams.get('code'), redirect_uri: redirectUri,
    client_id: clientId, code_verifier: verifier, resource: resource.resource,
  }),
});
const granted = await token.json();

// The SDK client with the access token, every exchange recorded.
const exchanges = [];
const recording = async (url, init) => {
  const response = await fetch(url, init);
  const sent = new Headers(init?.headers);
  exchanges.push({
    method: init?.method ?? 'GET', status: response.status, accept: sent.get('accept'),
    contentType: sent.get('content-type'), protocolVersion: sent.get('mcp-protocol-version'),
    authorization: sent.get('authorization'), answeredType: response.headers.get('content-type'),
  });
  return response;
};
const transport = new StreamableHTTPClientTransport(new URL(resource.resource), {
  fetch: recording,
  requestInit: { headers: { Authorization: `Bearer ${granted.access_token}` } },
});
const client = new Client({ name: 'pelorin-gmail-test', version: '1.0.0' });
await client.connect(transport);
const { tools } = await client.listTools();
const profile = await client.callTool({ name: 'get_profile', arguments: {} });
const labels = await client.callTool({ name: 'list_labels', arguments: {} });
const unknown = await client.callTool({ name: 'x', arguments: {} });
await client.close();

console.log(JSON.stringify({
  signIn: {
    resource: resource.resource, tokenEndpoint: metadata.token_endpoint, toGoogle: toGoogle.status,
    googleQuery: new URL(toGoogle.headers.get('location')).search, consent: consent.status,
    stateKept: back.searchParams.get('state') === state, tokenStatus: token.status,
    tokenCacheControl: token.headers.get('cache-control'), accessToken: granted.access_token,
  },
  server: client.getServerVersion(),
  capabilities: client.getServerCapabilities(),
  instructions: client.getInstructions(),
  tools,
  profile,
  labels,
  unknown,
  exchanges,
}));
