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
const { stamp } = require(packageDir);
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
  assert.match(fs.readFileSync(output, 'utf8'), /^\/\*\*\n \* Header\.\n \*\/\nconst at = [0-9]+000;\n\n$/);
});

test('a failed run rejects with its status, report and last line', { skip: !haveTool && `no tool at ${tool}` }, async (t) => {
  const folder = temporaryFolder(t);
  const input = path.join(folder, 'trial.js.in');
  fs.writeFileSync(input, template.replace('EXPIRY_DATE', '0'));
  const options = { input, opening: '/* TRIAL-BEGIN', closing: 'TRIAL-END */', anchor: 'EXPIRY_DATE', output: path.join(folder, 'out.js') };
  await assert.rejects(stamp(options), (error) => {
    assert.ok(error instanceof Error);
    assert.equal(error.status, 3);
    assert.equal(error.exitCode, 3);
    assert.match(error.message, /No matching date anchor was found\.$/);
    assert.match(error.report, /\nNo matching date anchor was found\.\n$/);
    return true;
  });
  await assert.rejects(stamp({ ...options, input: path.join(folder, 'missing.js') }), { status: 1 });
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

test('arguments that are not strings are refused before anything runs', async () => {
  await assert.rejects(stamp({ input: 'a', opening: '/*', closing: '*/', anchor: 'A' }), TypeError);
  await assert.rejects(stamp(), TypeError);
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
