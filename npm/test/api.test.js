'use strict';
// stamp(), the JavaScript API, on the real build step: CORVANE_STAMP_BINARY
// when set, otherwise the one the README's test command builds in build/.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { pathToFileURL } = require('node:url');
const { temporaryFolder, standIn } = require('../support/scratch.js');

const packageDir = path.join(__dirname, '..');
const tool = process.env.CORVANE_STAMP_BINARY || path.join(packageDir, '..', 'build', 'corvane-stamp');
process.env.CORVANE_STAMP_BINARY = tool;
const { stamp, StampError } = require(packageDir);
const haveTool = fs.existsSync(tool);

const template = '/**\n * Header.\n */\n/* TRIAL-BEGIN\nconst at = EXPIRY_DATE;\nTRIAL-END */\n';

test('a stamped run resolves with status 0 and writes the stamped output', { skip: !haveTool && `no tool at ${tool}` }, async (t) => {
  const folder = temporaryFolder(t);
  const input = path.join(folder, 'trial.js.in');
  fs.writeFileSync(input, template);
  const output = path.join(folder, 'trial.js');
  const result = await stamp({ input, opening: '/* TRIAL-BEGIN', closing: 'TRIAL-END */', anchor: 'EXPIRY_DATE', output });
  assert.deepEqual(result, { status: 0 });
  assert.match(fs.readFileSync(output, 'utf8'), /^\/\*\*\n \* Header\.\n \*\/\nconst at = [0-9]+000;\n\n$/);
});

// Runs stamp() with CORVANE_STAMP_BINARY set to another step for the call.
async function withBinary(binary, run) {
  const saved = process.env.CORVANE_STAMP_BINARY;
  process.env.CORVANE_STAMP_BINARY = binary;
  try {
    return await run();
  } finally {
    process.env.CORVANE_STAMP_BINARY = saved;
  }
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

test('a failed run rejects with its status, the step\'s line saying what failed, and the report', { skip: !haveTool && `no tool at ${tool}` }, async (t) => {
  const folder = temporaryFolder(t);
  const input = path.join(folder, 'trial.js.in');
  fs.writeFileSync(input, template.replace('EXPIRY_DATE', '0'));
  const output = path.join(folder, 'out.js');
  const options = { input, opening: '/* TRIAL-BEGIN', closing: 'TRIAL-END */', anchor: 'EXPIRY_DATE', output };
  const cases = [
    { name: 'no anchor', options, status: 3, says: /^corvane-stamp: status 3, the block holds no date anchor; / },
    { name: 'missing template', options: { ...options, input: path.join(folder, 'missing.js') }, status: 1, says: /^corvane-stamp: status 1, the template could not be read; / },
    { name: 'no fences', options: { ...options, opening: '#BEGIN', closing: '#END' }, status: 4, says: /^corvane-stamp: status 4, the comment markers were not found/ },
    { name: 'anchor within the closing marker', options: { ...options, anchor: 'END' }, status: 5, says: /^corvane-stamp: status 5, the arguments were refused; / },
    { name: 'empty anchor', options: { ...options, anchor: '' }, status: 5, says: /^corvane-stamp: status 5, the arguments were refused: --anchor must not be empty$/ },
  ];
  for (const c of cases) {
    const error = await rejection(stamp(c.options));
    assert.ok(error instanceof StampError, c.name);
    assert.equal(error.status, c.status, c.name);
    assert.equal(error.exitCode, c.status, c.name);
    assert.equal(error.signal, null, c.name);
    assert.match(error.message, c.says, c.name);
    if (c.name !== 'empty anchor') {
      assert.ok(error.message.endsWith(`template ${c.options.input}, output ${output}: no output was written`), `${c.name}: ${error.message}`);
      assert.match(error.report, /^Input filename: /, c.name);
    }
  }
  assert.ok(!fs.existsSync(output));
});

test('a step that is missing or cannot run rejects with 127 or 126, naming CORVANE_STAMP_BINARY', async (t) => {
  const folder = temporaryFolder(t);
  const options = { input: 'a', opening: '/*', closing: '*/', anchor: 'A', output: path.join(folder, 'out.js') };
  const cases = [
    { binary: path.join(folder, 'missing'), exitCode: 127 },
    { binary: 'corvane-no-such-program-on-path', exitCode: 127 },
    { binary: standIn(folder, 'not-executable', 'exit 0', 0o644), exitCode: 126 },
    { binary: folder, exitCode: 126 },
  ];
  for (const c of cases) {
    const error = await withBinary(c.binary, () => rejection(stamp(options)));
    assert.ok(error instanceof StampError, c.binary);
    assert.equal(error.exitCode, c.exitCode, c.binary);
    assert.equal(error.status, null, c.binary);
    assert.match(error.message, /CORVANE_STAMP_BINARY/, c.binary);
  }
  assert.ok(!fs.existsSync(options.output));
});

test('a step that cannot start, or a launcher named as the step, rejects and never hangs', { skip: process.platform === 'win32' && 'the stand-ins are shell scripts' }, async (t) => {
  const folder = temporaryFolder(t);
  const options = { input: 'a', opening: '/*', closing: '*/', anchor: 'A', output: path.join(folder, 'out.js') };
  const noInterpreter = path.join(folder, 'no-interpreter');
  fs.writeFileSync(noInterpreter, '#!/no/such/interpreter\n', { mode: 0o755 });
  const noInterpreterError = await withBinary(noInterpreter, () => rejection(stamp(options)));
  assert.ok(noInterpreterError instanceof StampError);
  assert.equal(noInterpreterError.exitCode, 127);
  const launcher = path.join(packageDir, 'bin', 'corvane-stamp');
  const launcherError = await withBinary(launcher, () => rejection(stamp(options)));
  assert.ok(launcherError instanceof StampError);
  assert.equal(launcherError.exitCode, 126);
  assert.match(launcherError.message, /names a launcher/);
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

test('stamp() settles once the report is whole, not when the step exits', { skip: process.platform === 'win32' && 'the stand-in is a shell script' }, async (t) => {
  const folder = temporaryFolder(t);
  // The step's report outlives it: a child of its own writes the last line.
  const late = standIn(folder, 'late', 'echo first; (sleep 0.3; echo last) & echo "corvane-stamp: status 3, late" >&2; exit 3');
  const options = { input: 'a', opening: '/*', closing: '*/', anchor: 'A', output: 'o' };
  const error = await withBinary(late, () => rejection(stamp(options)));
  assert.equal(error.report, 'first\nlast\n');
  assert.equal(error.message, 'corvane-stamp: status 3, late');
});

test('a failure keeps the previous output byte for byte and removes nothing', { skip: !haveTool && `no tool at ${tool}` }, async (t) => {
  const folder = temporaryFolder(t);
  const input = path.join(folder, 'trial.js.in');
  fs.writeFileSync(input, template.replace('EXPIRY_DATE', '0'));
  const options = { input, opening: '/* TRIAL-BEGIN', closing: 'TRIAL-END */', anchor: 'EXPIRY_DATE' };
  for (const [status, changes] of [[3, {}], [4, { opening: '#BEGIN', closing: '#END' }]]) {
    const output = path.join(folder, `out${status}.js`);
    fs.writeFileSync(output, 'previous\n');
    await assert.rejects(stamp({ ...options, ...changes, output }), { status });
    assert.equal(fs.readFileSync(output, 'utf8'), 'previous\n', `status ${status}`);
  }
  // Through a link, the link and the file it names stay as they were.
  const target = path.join(folder, 'target.js');
  fs.writeFileSync(target, 'old\n');
  const link = path.join(folder, 'link.js');
  fs.symlinkSync(target, link);
  await assert.rejects(stamp({ ...options, output: link }), { status: 3 });
  assert.ok(fs.lstatSync(link).isSymbolicLink());
  assert.equal(fs.readFileSync(target, 'utf8'), 'old\n');
  // The output named as the template: status 2, and the template stays.
  await assert.rejects(stamp({ ...options, output: input }), { status: 2 });
  assert.equal(fs.readFileSync(input, 'utf8'), template.replace('EXPIRY_DATE', '0'));
  // A relative output after the caller changed folder: nothing elsewhere
  // is touched.
  fs.writeFileSync(path.join(folder, 'same-name.js'), 'elsewhere\n');
  const other = path.join(folder, 'other');
  fs.mkdirSync(other);
  const saved = process.cwd();
  process.chdir(other);
  try {
    await assert.rejects(stamp({ ...options, output: 'same-name.js' }), { status: 3 });
  } finally {
    process.chdir(saved);
  }
  assert.equal(fs.readFileSync(path.join(folder, 'same-name.js'), 'utf8'), 'elsewhere\n');
  assert.ok(!fs.existsSync(path.join(other, 'same-name.js')));
});

test('a failing call never undoes another call\'s stamped output', { skip: !haveTool && `no tool at ${tool}` }, async (t) => {
  const folder = temporaryFolder(t);
  const good = path.join(folder, 'good.js.in');
  const bad = path.join(folder, 'bad.js.in');
  fs.writeFileSync(good, template);
  fs.writeFileSync(bad, template.replace('EXPIRY_DATE', '0'));
  const output = path.join(folder, 'out.js');
  const markers = { opening: '/* TRIAL-BEGIN', closing: 'TRIAL-END */', anchor: 'EXPIRY_DATE', output };
  const results = await Promise.allSettled([stamp({ ...markers, input: good }), stamp({ ...markers, input: bad })]);
  assert.equal(results[0].status, 'fulfilled');
  assert.equal(results[1].status, 'rejected');
  assert.match(fs.readFileSync(output, 'utf8'), /const at = [0-9]+000;/);
});

test('extra fence lines reject with status 8 and keep the previous output, unless allowed', { skip: !haveTool && `no tool at ${tool}` }, async (t) => {
  const folder = temporaryFolder(t);
  const input = path.join(folder, 'trial.js.in');
  fs.writeFileSync(input, `${template}/* TRIAL-BEGIN\nconst second = EXPIRY_DATE;\nTRIAL-END */\n`);
  const output = path.join(folder, 'out.js');
  const options = { input, opening: '/* TRIAL-BEGIN', closing: 'TRIAL-END */', anchor: 'EXPIRY_DATE', output };
  const error = await rejection(stamp(options));
  assert.ok(error instanceof StampError);
  assert.equal(error.status, 8);
  assert.equal(error.exitCode, 8);
  assert.match(error.message, /status 8, the template has more fence lines than one block/);
  assert.match(error.report, /Too many comment markers found/);
  assert.ok(!fs.existsSync(output));
  assert.deepEqual(await stamp({ ...options, allowExtraMarkers: true }), { status: 0 });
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

test('SOURCE_DATE_EPOCH reaches the step from process.env or from the env option', { skip: !haveTool && `no tool at ${tool}` }, async (t) => {
  const folder = temporaryFolder(t);
  const input = path.join(folder, 'trial.js.in');
  fs.writeFileSync(input, template);
  const output = path.join(folder, 'trial.js');
  const options = { input, opening: '/* TRIAL-BEGIN', closing: 'TRIAL-END */', anchor: 'EXPIRY_DATE', output };
  const stamped = (stampValue) => `/**\n * Header.\n */\nconst at = ${stampValue};\n\n`;

  const saved = process.env.SOURCE_DATE_EPOCH;
  process.env.SOURCE_DATE_EPOCH = '4102444800';
  try {
    await stamp(options);
    assert.equal(fs.readFileSync(output, 'utf8'), stamped('4105036800000'));
    // The caller's own env is the whole environment: this process's value
    // does not reach the step through it.
    await stamp({ ...options, env: { ...process.env, SOURCE_DATE_EPOCH: '4102444801' } });
    assert.equal(fs.readFileSync(output, 'utf8'), stamped('4105036801000'));
    const error = await rejection(stamp({ ...options, env: { ...process.env, SOURCE_DATE_EPOCH: '1.5' } }));
    assert.equal(error.status, 5);
    assert.match(error.message, /^corvane-stamp: status 5, .*SOURCE_DATE_EPOCH.*"1\.5"$/);
    assert.equal(fs.readFileSync(output, 'utf8'), stamped('4105036801000'));
  } finally {
    if (saved === undefined) delete process.env.SOURCE_DATE_EPOCH;
    else process.env.SOURCE_DATE_EPOCH = saved;
  }
  await rejection(stamp({ ...options, env: 'SOURCE_DATE_EPOCH=1' })).then((error) => assert.ok(error instanceof TypeError));
});

test('options that cannot be passed are refused with a StampError that is a TypeError, status 5, before anything runs', async (t) => {
  const folder = temporaryFolder(t);
  const output = path.join(folder, 'out.js');
  const valid = { input: 'a', opening: '/*', closing: '*/', anchor: 'A', output };
  const cases = [
    undefined,
    'a.js',
    { ...valid, input: 5 },
    { input: 'a', opening: '/*', closing: '*/', anchor: 'A' },
    { ...valid, allowExtraMarkers: 'yes' },
    { ...valid, mapLines: 1 },
    { ...valid, mapLines: true, mapName: 5 },
    { ...valid, mapLines: true, mapRoot: '\0' },
    { ...valid, anchor: 'A\uD800' },
    { ...valid, opening: '/*\0' },
    Object.defineProperty({ ...valid }, 'output', {
      get() {
        throw new Error('no output here');
      },
    }),
  ];
  for (const [index, options] of cases.entries()) {
    const error = await rejection(stamp(options));
    assert.ok(error instanceof TypeError, `case ${index}`);
    assert.ok(error instanceof StampError, `case ${index}`);
    assert.match(error.code, /^ERR_INVALID_ARG_(TYPE|VALUE)$/);
    assert.equal(error.status, 5);
    assert.equal(error.exitCode, 5);
  }
  assert.ok(!fs.existsSync(output));
});

test('mapLines, mapName and mapRoot reach the step as --map-lines, --map-name and --map-root', { skip: !haveTool && `no tool at ${tool}` }, async (t) => {
  const folder = temporaryFolder(t);
  fs.mkdirSync(path.join(folder, 'src'));
  const input = path.join(folder, 'src', 'trial.c.in');
  fs.writeFileSync(input, 'int a;\n/* TRIAL-BEGIN\nlong e = EXPIRY_DATE;\nTRIAL-END */\n');
  const options = { input, opening: '/* TRIAL-BEGIN', closing: 'TRIAL-END */', anchor: 'EXPIRY_DATE', output: path.join(folder, 'trial.c') };
  await stamp({ ...options, mapLines: true, mapRoot: folder });
  assert.match(fs.readFileSync(options.output, 'utf8'), /^#line 1 "src\/trial\.c\.in"\nint a;\n#line 3 "src\/trial\.c\.in"\nlong e = [0-9]+000;\n#line 5 "src\/trial\.c\.in"\n\n$/);
  await stamp({ ...options, mapLines: 'c', mapName: 'C:\\t.c' });
  assert.match(fs.readFileSync(options.output, 'utf8'), /^#line 1 "C:\\\\t\.c"\n/);
  await stamp({ ...options, output: path.join(folder, 'trial.js'), mapLines: true });
  assert.match(fs.readFileSync(path.join(folder, 'trial.js'), 'utf8'), /\n\/\/# sourceMappingURL=data:application\/json;base64,[A-Za-z0-9+/=]+\n$/);
  // The step judges the form: a form it does not know is its status 5.
  const error = await rejection(stamp({ ...options, mapLines: 'rust' }));
  assert.equal(error.status, 5);
  assert.match(error.message, /--map-lines=rust names no form of line map it knows: c or js/);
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
