'use strict';
// stamp(), the JavaScript API, on the real tool: CORVANE_BINARY when set,
// otherwise the one the README's test command builds in build/.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { pathToFileURL } = require('node:url');

const packageDir = path.join(__dirname, '..');
const tool = process.env.CORVANE_BINARY || path.join(packageDir, '..', 'build', 'Corvane');
process.env.CORVANE_BINARY = tool;
const { stamp, StampError } = require(packageDir);
const haveTool = fs.existsSync(tool);

function temporaryFolder(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-api-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

const template = '/**\n * Header.\n */\n/* TRIAL-BEGIN\nconst at = EXPIRY_DATE;\nTRIAL-END */\n';

test('a stamped run resolves with status 0 and the report', { skip: !haveTool && `no tool at ${tool}` }, async (t) => {
  const folder = temporaryFolder(t);
  const input = path.join(folder, 'trial.js.in');
  fs.writeFileSync(input, template);
  const output = path.join(folder, 'trial.js');
  const result = await stamp({ input, opening: '/* TRIAL-BEGIN', closing: 'TRIAL-END */', anchor: 'EXPIRY_DATE', output });
  assert.equal(result.status, 0);
  assert.match(result.report, /^Input filename: .*\nComment markers: \/\* TRIAL-BEGIN and TRIAL-END \*\/\n/);
  assert.match(result.report, /Replacing date\nFound expiry marker\.\n$/);
  assert.deepEqual(result.warnings, []);
  assert.match(fs.readFileSync(output, 'utf8'), /^\/\*\*\n \* Header\.\n \*\/\nconst at = [0-9]+000;\n\n$/);
});

// Runs stamp() with CORVANE_BINARY set to another tool for the call.
async function withBinary(binary, run) {
  const saved = process.env.CORVANE_BINARY;
  process.env.CORVANE_BINARY = binary;
  try {
    return await run();
  } finally {
    process.env.CORVANE_BINARY = saved;
  }
}

function standIn(folder, name, script, mode = 0o755) {
  const file = path.join(folder, name);
  fs.writeFileSync(file, `#!/bin/sh\n${script}\n`, { mode });
  return file;
}

// Checks the one shape every rejection has, and returns the error.
async function rejection(promise) {
  let caught = null;
  await promise.catch((error) => {
    caught = error;
  });
  assert.ok(caught instanceof Error, 'stamp() did not reject');
  assert.equal(typeof caught.exitCode, 'number');
  assert.notEqual(caught.exitCode, 0);
  assert.ok(caught.status === null || typeof caught.status === 'number');
  assert.equal(typeof caught.report, 'string');
  return caught;
}

test('a failed run rejects with its status, what it means, the files and the report', { skip: !haveTool && `no tool at ${tool}` }, async (t) => {
  const folder = temporaryFolder(t);
  const input = path.join(folder, 'trial.js.in');
  fs.writeFileSync(input, template.replace('EXPIRY_DATE', '0'));
  const output = path.join(folder, 'out.js');
  const options = { input, opening: '/* TRIAL-BEGIN', closing: 'TRIAL-END */', anchor: 'EXPIRY_DATE', output };
  const cases = [
    { name: 'no anchor', options, status: 3, says: /status 3, the block holds no date anchor/ },
    { name: 'missing template', options: { ...options, input: path.join(folder, 'missing.js') }, status: 1, says: /status 1, the template could not be read/ },
    { name: 'no fences', options: { ...options, opening: '#BEGIN', closing: '#END' }, status: 4, says: /status 4, the comment markers were not found/ },
    // For status 5 the reason, not the usage text's last line.
    { name: 'anchor within the closing marker', options: { ...options, anchor: 'END' }, status: 5, says: /status 5, the markers or the anchor were refused: Date anchor must not be part of the closing comment marker\./ },
  ];
  for (const c of cases) {
    const error = await rejection(stamp(c.options));
    assert.ok(error instanceof StampError, c.name);
    assert.equal(error.status, c.status, c.name);
    assert.equal(error.exitCode, c.status, c.name);
    assert.equal(error.signal, null, c.name);
    assert.match(error.message, c.says, c.name);
    assert.ok(error.message.includes(`template ${c.options.input}, output ${output}`), `${c.name}: ${error.message}`);
    assert.match(error.report, c.status === 5 ? /^Date anchor must not/ : /^Input filename: /, c.name);
  }
});

test('a binary that is missing or cannot run rejects with 127 or 126, naming CORVANE_BINARY', async (t) => {
  const folder = temporaryFolder(t);
  const options = { input: 'a', opening: '/*', closing: '*/', anchor: 'A', output: path.join(folder, 'out.js') };
  const cases = [
    { binary: path.join(folder, 'missing'), exitCode: 127 },
    { binary: standIn(folder, 'not-executable', 'exit 0', 0o644), exitCode: 126 },
    { binary: folder, exitCode: 126 },
  ];
  for (const c of cases) {
    const error = await withBinary(c.binary, () => rejection(stamp(options)));
    assert.ok(error instanceof StampError, c.binary);
    assert.equal(error.exitCode, c.exitCode, c.binary);
    assert.equal(error.status, null, c.binary);
    assert.match(error.message, /CORVANE_BINARY/, c.binary);
  }
  assert.ok(!fs.existsSync(options.output));
});

test('a tool ended by a signal rejects with the signal and 128 + its number', { skip: process.platform === 'win32' && 'the stand-in tool is a shell script' }, async (t) => {
  const folder = temporaryFolder(t);
  const killed = standIn(folder, 'killed', 'kill -TERM $$');
  const options = { input: 'a', opening: '/*', closing: '*/', anchor: 'A', output: 'o' };
  const error = await withBinary(killed, () => rejection(stamp(options)));
  assert.ok(error instanceof StampError);
  assert.equal(error.signal, 'SIGTERM');
  assert.equal(error.status, null);
  assert.equal(error.exitCode, 128 + os.constants.signals.SIGTERM);
  assert.match(error.message, /ended by SIGTERM/);
});

test('an unstamped output is removed after statuses 3 and 4, never a link, and never after 2', { skip: !haveTool && `no tool at ${tool}` }, async (t) => {
  const folder = temporaryFolder(t);
  const input = path.join(folder, 'trial.js.in');
  fs.writeFileSync(input, template.replace('EXPIRY_DATE', '0'));
  const options = { input, opening: '/* TRIAL-BEGIN', closing: 'TRIAL-END */', anchor: 'EXPIRY_DATE' };
  for (const [status, changes] of [[3, {}], [4, { opening: '#BEGIN', closing: '#END' }]]) {
    const output = path.join(folder, `out${status}.js`);
    await assert.rejects(stamp({ ...options, ...changes, output }), { status });
    assert.ok(!fs.existsSync(output), `status ${status} left its output`);
  }
  // Through a link, the link and the file it names stay.
  const target = path.join(folder, 'target.js');
  fs.writeFileSync(target, 'old\n');
  const link = path.join(folder, 'link.js');
  fs.symlinkSync(target, link);
  await assert.rejects(stamp({ ...options, output: link }), { status: 3 });
  assert.ok(fs.lstatSync(link).isSymbolicLink());
  assert.ok(fs.existsSync(target));
  // The output named as the template: status 2, and the template stays.
  await assert.rejects(stamp({ ...options, output: input }), { status: 2 });
  assert.equal(fs.readFileSync(input, 'utf8'), template.replace('EXPIRY_DATE', '0'));
});

test('extra fence lines reject and remove the output, unless allowed', { skip: !haveTool && `no tool at ${tool}` }, async (t) => {
  const folder = temporaryFolder(t);
  const input = path.join(folder, 'trial.js.in');
  fs.writeFileSync(input, `${template}/* TRIAL-BEGIN\nconst second = EXPIRY_DATE;\nTRIAL-END */\n`);
  const output = path.join(folder, 'out.js');
  const options = { input, opening: '/* TRIAL-BEGIN', closing: 'TRIAL-END */', anchor: 'EXPIRY_DATE', output };
  const error = await rejection(stamp(options));
  assert.ok(error instanceof StampError);
  assert.equal(error.code, 'ERR_CORVANE_EXTRA_MARKERS');
  assert.equal(error.exitCode, 1);
  assert.match(error.message, /more fence lines than one block/);
  assert.match(error.report, /Too many comment markers found/);
  assert.ok(!fs.existsSync(output));
  const result = await stamp({ ...options, allowExtraMarkers: true });
  assert.deepEqual(result.warnings, ['Too many comment markers found', 'Too many comment markers found']);
  assert.match(fs.readFileSync(output, 'utf8'), /const at = [0-9]+000;\nconst second = EXPIRY_DATE;/);
});

test('markers such as /* and names with blanks need no quoting', { skip: !haveTool && `no tool at ${tool}` }, async (t) => {
  const folder = path.join(temporaryFolder(t), 'a folder');
  fs.mkdirSync(folder);
  const input = path.join(folder, 'my template.js');
  fs.writeFileSync(input, '/*\nx = "$HOME" && EXPIRY DATE;\n*/\n');
  const output = path.join(folder, 'my output.js');
  const result = await stamp({ input, opening: '/*', closing: '*/', anchor: 'EXPIRY DATE', output });
  assert.equal(result.status, 0);
  assert.match(fs.readFileSync(output, 'utf8'), /^x = "\$HOME" && [0-9]+000;\n\n$/);
});

test('options of the wrong type are refused with a TypeError and status 5, before anything runs', async (t) => {
  const folder = temporaryFolder(t);
  const output = path.join(folder, 'out.js');
  const valid = { input: 'a', opening: '/*', closing: '*/', anchor: 'A', output };
  const cases = [
    undefined,
    'a.js',
    { ...valid, input: 5 },
    { input: 'a', opening: '/*', closing: '*/', anchor: 'A' },
    { ...valid, allowExtraMarkers: 'yes' },
    { ...valid, anchor: 'A\uD800' },
  ];
  for (const options of cases) {
    const error = await rejection(stamp(options));
    assert.ok(error instanceof TypeError, JSON.stringify(options));
    assert.equal(error.code, 'ERR_INVALID_ARG_TYPE');
    assert.equal(error.status, 5);
    assert.equal(error.exitCode, 5);
  }
  assert.ok(!fs.existsSync(output));
});

test('stamp() is the same from an ES module', { skip: !haveTool && `no tool at ${tool}` }, (t) => {
  const folder = temporaryFolder(t);
  fs.writeFileSync(path.join(folder, 't.js'), '/*\nv = A;\n*/');
  const script = `
    import { stamp } from ${JSON.stringify(pathToFileURL(path.join(packageDir, 'lib', 'index.mjs')).href)};
    import corvane from ${JSON.stringify(pathToFileURL(path.join(packageDir, 'lib', 'index.mjs')).href)};
    if (corvane.stamp !== stamp) throw new Error('two different stamp functions');
    const { status } = await stamp({ input: 't.js', opening: '/*', closing: '*/', anchor: 'A', output: 'o.js' });
    console.log(status);`;
  const run = spawnSync(process.execPath, ['--input-type=module', '-e', script], { cwd: folder, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, '0\n');
  assert.match(fs.readFileSync(path.join(folder, 'o.js'), 'utf8'), /^v = [0-9]+000;\n$/);
});
