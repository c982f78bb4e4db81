// Drives `tarvelin mcp` with the MCP SDK's own client over stdio and prints
// one JSON report on standard output for the calling test to judge.
//
//   node stdio_client.mjs BINARY SETTINGS_PATH SETTINGS_WITH_ACTIONS_PATH
import { readFileSync, writeFileSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { InitializeResultSchema } from '@modelcontextprotocol/sdk/types.js';

const [binary, settingsPath, withActionsPath] = process.argv.slice(2);
const report = { calls: {} };

const transport = new StdioClientTransport({
  command: binary,
  args: ['mcp', '--verbose'],
  env: process.env,
  stderr: 'pipe',
});
let stderr = '';
transport.stderr?.on('data', (chunk) => { stderr += chunk; });

// The version the SDK's own initialize settled on, seen as the answer arrives.
let onmessage;
Object.defineProperty(transport, 'onmessage', {
  get: () => onmessage,
  set: (handler) => {
    onmessage = (message, extra) => {
      if (message.result?.protocolVersion && report.negotiated === undefined) {
        report.negotiated = message.result.protocolVersion;
      }
      handler?.(message, extra);
    };
  },
});

const client = new Client({ name: 'tarvelin-test', version: '1.0.0' });
await client.connect(transport);
report.server = client.getServerVersion();
report.instructions = client.getInstructions();

// initialize again asking for each version (the server keeps no session).
report.initialize = {};
for (const asked of ['2025-06-18', '2025-03-26', '2024-11-05', '2026-07-28', '1999-01-01']) {
  const result = await client.request({
    method: 'initialize',
    params: { protocolVersion: asked, capabilities: {}, clientInfo: { name: 'tarvelin-test', version: '1.0.0' } },
  }, InitializeResultSchema);
  report.initialize[asked] = result.protocolVersion;
}

report.tools_before = (await client.listTools()).tools.map((t) => t.name);
writeFileSync(settingsPath, readFileSync(withActionsPath));
report.tools_after = (await client.listTools()).tools.map((t) => t.name);

const text = (result) => result.content.map((c) => c.text).join('');
async function call(label, name, args) {
  const result = await client.callTool({ name, arguments: args });
  report.calls[label] = { isError: result.isError === true, text: text(result) };
}

await call('list_contexts', 'list_contexts', {});
await call('list_namespaces', 'list_namespaces', {});
await call('list_api_resources', 'list_api_resources', { search: 'apps' });
await call('list_objects', 'list_objects', { kind: 'pods', namespace: 'shop' });
await call('get_object', 'get_object', { kind: 'deploy', name: 'web', namespace: 'shop', format: 'json' });
await call('get_events', 'get_events', { namespace: 'shop' });
await call('get_pod_logs', 'get_pod_logs', { namespace: 'shop', pod: 'web-1' });
await call('get_pod_metrics', 'get_pod_metrics', { namespace: 'shop', pod: 'web-1' });
await call('get_cluster_diagnostics', 'get_cluster_diagnostics', {});
await call('get_timeline', 'get_timeline', { since_minutes: 120 });
await call('get_topology', 'get_topology', { namespaces: ['shop'] });
await call('get_history', 'get_history', {});
await call('scale_deployment', 'scale_deployment', { namespace: 'shop', name: 'web', replicas: 3 });
await call('restart_workload', 'restart_workload', { namespace: 'shop', kind: 'Deployment', name: 'web' });
await call('delete_object', 'delete_object', { kind: 'Pod', name: 'web-1', namespace: 'shop' });
await call('refused_limit', 'list_objects', { kind: 'pods', limit: 0 });
await call('refused_name', 'get_object', { kind: 'Pod', name: '..', namespace: 'shop' });

try {
  await client.callTool({ name: 'no_such_tool', arguments: {} });
  report.unknown_tool = 'answered';
} catch (error) {
  report.unknown_tool = String(error.message);
}

// A call the cluster never answers, given up by the client: the SDK sends
// notifications/cancelled, and the server goes on serving.
const controller = new AbortController();
setTimeout(() => controller.abort(), 300);
try {
  await client.callTool({ name: 'get_object', arguments: { kind: 'Pod', name: 'slow', namespace: 'shop' } },
                        undefined, { signal: controller.signal });
  report.cancelled = 'answered';
} catch (error) {
  report.cancelled = `${error.name}: ${error.message}`;
}
report.ping_after_cancel = JSON.stringify(await client.ping());

await client.close();
report.stderr = stderr;
process.stdout.write(JSON.stringify(report) + '\n');
