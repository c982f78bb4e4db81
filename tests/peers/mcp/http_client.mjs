// The MCP SDK's Streamable HTTP client against the loopback server, with the
// bearer token in its request headers. Prints one JSON report.
//
//   node http_client.mjs URL TOKEN
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [url, token] = process.argv.slice(2);
const report = {};
const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: 'tarvelin-http-test', version: '1.0.0' });
await client.connect(transport);
report.server = client.getServerVersion();
report.negotiated = transport.protocolVersion;
report.tools = (await client.listTools()).tools.map((t) => t.name);
const result = await client.callTool({ name: 'list_contexts', arguments: {} });
report.list_contexts = { isError: result.isError === true, text: result.content[0].text };
const refused = await client.callTool({ name: 'list_objects', arguments: { kind: 'pods', limit: 0 } });
report.refused = { isError: refused.isError === true, text: refused.content[0].text };
await client.close();

const wrong = new Client({ name: 'wrong-token', version: '1.0.0' });
try {
  await wrong.connect(new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: 'Bearer tarvelin_wrong' } },
  }));
  report.wrong_token = 'connected';
} catch (error) {
  report.wrong_token = String(error.message);
}
process.stdout.write(JSON.stringify(report) + '\n');
