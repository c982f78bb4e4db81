// Drives two MCP servers over stdio with the same SDK client on the same
// cluster and prints one JSON report: per operation the median of the
// timed calls, and each server's peak resident memory (VmHWM).
//
//   node mcp_side_by_side.mjs SDK_DIR TARVELIN_BINARY PEER_BINARY KUBECONFIG
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const [sdkDir, tarvelin, peer, kubeconfig] = process.argv.slice(2);
const require = createRequire(sdkDir + '/package.json');
const { Client } = await import(pathToFileURL(require.resolve('@modelcontextprotocol/sdk/client/index.js')));
const { StdioClientTransport } = await import(pathToFileURL(require.resolve('@modelcontextprotocol/sdk/client/stdio.js')));

const rounds = 5;
const env = { ...process.env, KUBECONFIG: kubeconfig };

function peakKiB(pid) {
  try {
    const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmHWM:'));
    return Number(line.split(/\s+/)[1]);
  } catch {
    return null;
  }
}

async function measure(name, command, args, calls) {
  const transport = new StdioClientTransport({ command, args, env, stderr: 'ignore' });
  const client = new Client({ name: 'side-by-side', version: '1.0.0' });
  await client.connect(transport);
  const out = { operations: {} };
  for (const [label, tool, toolArgs] of calls) {
    const times = [];
    let chars = 0;
    let error = false;
    for (let i = 0; i < rounds; ++i) {
      const start = process.hrtime.bigint();
      const result = await client.callTool({ name: tool, arguments: toolArgs }, undefined, { timeout: 600000 });
      times.push(Number(process.hrtime.bigint() - start) / 1e6);
      chars = result.content.map((c) => c.text ?? '').join('').length;
      error = error || result.isError === true;
    }
    times.sort((a, b) => a - b);
    out.operations[label] = { median_ms: times[Math.floor(times.length / 2)], chars, error };
  }
  out.peak_rss_kib = peakKiB(transport.pid);
  await client.close();
  return [name, out];
}

const pod = 'app-0-7d9f8c6b5-10000';
const report = Object.fromEntries([
  await measure('tarvelin', tarvelin, ['mcp'], [
    ['pods_in_namespace', 'list_objects', { kind: 'pods', namespace: 'ns-000' }],
    ['pods_all_namespaces', 'list_objects', { kind: 'pods' }],
    ['pod_log', 'get_pod_logs', { namespace: 'ns-000', pod }],
    ['events', 'get_events', { namespace: 'ns-000' }],
  ]),
  await measure('kubernetes-mcp-server', peer, ['--kubeconfig', kubeconfig, '--disable-multi-cluster'], [
    ['pods_in_namespace', 'pods_list_in_namespace', { namespace: 'ns-000' }],
    ['pods_all_namespaces', 'pods_list', {}],
    ['pod_log', 'pods_log', { namespace: 'ns-000', name: pod }],
    ['events', 'events_list', { namespace: 'ns-000' }],
  ]),
]);
console.log(JSON.stringify(report));
