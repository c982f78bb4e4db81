// Drives tarvelin with the MCP Inspector's CLI (`mcp-inspector-cli --cli`)
// and prints one JSON report: tools/list, a read tool's call, a refused call
// and, over HTTP, a wrong token.
//
//   node inspector.mjs stdio BINARY
//   node inspector.mjs http URL TOKEN
//
// The CLI looks for its own package.json as "../package.json" of the working
// directory but imports it relative to its file, falling back to the layout
// of the inspector's monorepo; run from its build folder, both agree.
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const build = join(here, 'node_modules', '@modelcontextprotocol', 'inspector-cli', 'build');
const [mode, target, token] = process.argv.slice(2);
const targetArgs = mode === 'stdio' ? [target, 'mcp'] : [target, '--transport', 'http'];
const auth = (value) => (mode === 'http' ? ['--header', `Authorization: Bearer ${value}`] : []);

function inspector(args) {
  return new Promise((resolve) => {
    // Its launcher starts the CLI proper with the `node` of PATH: this one.
    const child = spawn(process.execPath, [join(build, 'cli.js'), '--cli', ...args], {
      cwd: build,
      env: { ...process.env, PATH: `${dirname(process.execPath)}:${process.env.PATH ?? ''}` },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.stderr.on('data', (chunk) => { err += chunk; });
    child.once('exit', (code) => resolve({ code, out, err }));
  });
}

async function json(args) {
  const run = await inspector(args);
  if (run.code !== 0) throw new Error(`inspector ${args.join(' ')} ended with ${run.code}: ${run.err}`);
  return JSON.parse(run.out);
}

const report = {};
const listed = await json([...targetArgs, ...auth(token), '--method', 'tools/list']);
report.tools = listed.tools.map((t) => t.name);
report.read_only = listed.tools.filter((t) => t.annotations?.readOnlyHint === true).length;
const text = (result) => ({ isError: result.isError === true, text: result.content.map((c) => c.text).join('') });
report.list_namespaces = text(await json([...targetArgs, ...auth(token), '--method', 'tools/call',
  '--tool-name', 'list_namespaces']));
report.refused = text(await json([...targetArgs, ...auth(token), '--method', 'tools/call',
  '--tool-name', 'get_object', '--tool-arg', 'kind=Pod', 'name=..', 'namespace=shop']));
if (mode === 'http') {
  const wrong = await inspector([...targetArgs, ...auth('tarvelin_wrong'), '--method', 'tools/list']);
  report.wrong_token = { code: wrong.code, err: wrong.err };
}
process.stdout.write(JSON.stringify(report) + '\n');
