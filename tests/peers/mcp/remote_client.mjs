// Runs mcp-remote exactly as a Claude Desktop configuration file says (the
// snippet the settings page generates), with the locally installed copy in
// place of "npx -y mcp-remote", and drives it with the MCP SDK's stdio client.
//
//   node remote_client.mjs SNIPPET_FILE
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const server = JSON.parse(readFileSync(process.argv[2], 'utf8')).mcpServers.tarvelin;
if (server.command !== 'npx' || server.args[0] !== '-y' || server.args[1] !== 'mcp-remote') {
  throw new Error(`not an mcp-remote configuration: ${JSON.stringify(server)}`);
}
const here = dirname(fileURLToPath(import.meta.url));
const transport = new StdioClientTransport({
  command: join(here, 'node_modules', '.bin', 'mcp-remote'),
  args: server.args.slice(2),
  env: { ...process.env, ...server.env },
  stderr: 'pipe',
});
let stderr = '';
transport.stderr?.on('data', (chunk) => { stderr += chunk; });
const client = new Client({ name: 'tarvelin-remote-test', version: '1.0.0' });
await client.connect(transport);
const report = { server: client.getServerVersion() };
report.tools = (await client.listTools()).tools.map((t) => t.name);
const result = await client.callTool({ name: 'list_contexts', arguments: {} });
report.list_contexts = { isError: result.isError === true, text: result.content[0].text };
await client.close();
report.token_in_stderr = stderr.includes(server.env.TARVELIN_MCP_AUTH.slice('Bearer '.length));
process.stdout.write(JSON.stringify(report) + '\n');
