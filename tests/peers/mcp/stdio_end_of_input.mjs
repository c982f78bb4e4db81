// The MCP SDK's stdio client starts a call the cluster holds back, then ends
// the server's standard input: the answer must still arrive, and the server
// must then exit by itself. Prints one JSON report.
//
//   node stdio_end_of_input.mjs BINARY
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [binary] = process.argv.slice(2);
const transport = new StdioClientTransport({ command: binary, args: ['mcp'], env: process.env, stderr: 'ignore' });
const client = new Client({ name: 'tarvelin-end-of-input', version: '1.0.0' });
await client.connect(transport);

// End the input only once the call's request is written.
let written;
const sent = new Promise((resolve) => { written = resolve; });
const send = transport.send.bind(transport);
transport.send = async (message) => {
  await send(message);
  if (message.method === 'tools/call') written();
};

const slow = { kind: 'Pod', name: 'slow', namespace: 'shop', format: 'json' };
const call = client.callTool({ name: 'get_object', arguments: slow }, undefined, { timeout: 120000 });
// The SDK has no half-close; its child's stdin is the server's input.
const child = transport._process;
const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
await sent;
child.stdin.end();

const report = {};
try {
  const result = await call;
  report.answer = { isError: result.isError === true, text: result.content.map((c) => c.text).join('') };
} catch (error) {
  report.answer = { error: String(error.message) };
}
report.exit = await exited;
process.stdout.write(JSON.stringify(report) + '\n');
process.exit(0);
