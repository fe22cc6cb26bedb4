// Runs the coding client's MCP server through the MCP SDK's stdio client and prints what it saw as one
// JSON object: the server's name, the tool names in order and the result of one tool call.
// Usage: node mcp_client.mjs PELORIN_EXECUTABLE
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [executable] = process.argv.slice(2);
const transport = new StdioClientTransport({
  command: executable,
  args: ['--code-cli', 'mcp'],
  env: process.env,
  stderr: 'inherit',
});
const client = new Client({ name: 'pelorin-test', version: '1.0.0' });
await client.connect(transport);
const { tools } = await client.listTools();
const call = await client.callTool({ name: 'code_list', arguments: {} });
await client.close();
console.log(JSON.stringify({
  server: client.getServerVersion(),
  tools: tools.map((tool) => tool.name),
  call,
}));
