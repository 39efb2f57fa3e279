'use strict';
// The npm package's own parts, with Node's test runner: which binary each
// platform gets, the from-source fallback and its message when there is no
// compiler, and a launcher that passes arguments, output, exit status and
// signals through unchanged (driven through CORVANE_BINARY with small
// stand-in tools). POSIX only: the stand-ins are shell scripts.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const lib = require('../lib/binary.js');
const { temporaryFolder, standIn } = require('../support/scratch.js');

const repoRoot = path.join(__dirname, '..', '..');
const launcher = path.join(__dirname, '..', 'bin', 'Corvane');

// Waits until the condition holds, polling; fails naming what it waited for
// once the deadline has passed.
async function waitFor(condition, what, deadlineMs = 10000) {
  const giveUp = Date.now() + deadlineMs;
  while (!condition()) {
    if (Date.now() > giveUp) assert.fail(`gave up after ${deadlineMs} ms waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

function launch(args, env = {}) {
  return spawnSync(process.execPath, [launcher, ...args], {
    env: { ...process.env, ...env },
    encoding: 'utf8',
  });
}

test('each platform gets its prebuilt binary, others none', () => {
  const dir = path.join('/', 'pkg');
  assert.equal(lib.prebuiltBinary('win32', 'x64', dir), path.join(dir, 'prebuilt', 'win32-x64', 'Corvane.exe'));
  assert.equal(lib.prebuiltBinary('linux', 'x64', dir), path.join(dir, 'prebuilt', 'linux-x64', 'Corvane'));
  assert.equal(lib.prebuiltBinary('linux', 'arm64', dir), path.join(dir, 'prebuilt', 'linux-arm64', 'Corvane'));
  for (const [platform, arch] of [['darwin', 'arm64'], ['darwin', 'x64'], ['linux', 'ia32'], ['freebsd', 'x64']]) {
    assert.equal(lib.prebuiltBinary(platform, arch, dir), null, `${platform}-${arch}`);
  }
  assert.equal(lib.compiledBinary('win32', dir), path.join(dir, 'build', 'Corvane.exe'));
});

test('the fallback compiles both programs with g++, and they run', (t) => {
  const folder = temporaryFolder(t);
  const compiled = {};
  for (const name of ['Corvane', 'corvane-stamp']) {
    compiled[name] = lib.compile({
      name,
      sourceDir: path.join(repoRoot, 'src'),
      output: path.join(folder, 'build', name),
      version: '9.8.7',
      candidates: ['corvane-no-such-compiler', 'g++'],
    });
    assert.ok(lib.runs(compiled[name], '9.8.7', name), name);
  }
  fs.writeFileSync(path.join(folder, 't.js'), '/*\nx = EXPIRY_DATE;\n*/\n');
  const run = spawnSync(compiled.Corvane, ['t.js', '/*', '*/', 'EXPIRY_DATE', 'out.js'], { cwd: folder, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stdout);
  assert.match(fs.readFileSync(path.join(folder, 'out.js'), 'utf8'), /^x = [0-9]+000;\n\n$/);
  const step = spawnSync(
    compiled['corvane-stamp'],
    ['--template', 't.js', '--output', 'step.js', '--opening', '/*', '--closing', '*/', '--anchor', 'EXPIRY_DATE'],
    { cwd: folder, encoding: 'utf8' },
  );
  assert.equal(step.status, 0, step.stderr);
  assert.match(fs.readFileSync(path.join(folder, 'step.js'), 'utf8'), /^x = [0-9]+000;\n\n$/);
});

test('without a binary the launcher compiles nothing and says to run the install step', (t) => {
  // A copy of the package with no binary in it, and a compiler on PATH
  // that must not be called.
  const folder = temporaryFolder(t);
  const copy = path.join(folder, 'corvane');
  for (const part of ['bin', 'lib', 'package.json']) {
    fs.cpSync(path.join(__dirname, '..', part), path.join(copy, part), { recursive: true });
  }
  const called = path.join(folder, 'compiler-called');
  standIn(folder, 'c++', `touch "${called}"`);
  const env = { ...process.env, PATH: `${folder}:${process.env.PATH}`, CXX: path.join(folder, 'c++') };
  delete env.CORVANE_BINARY;
  const run = spawnSync(process.execPath, [path.join(copy, 'bin', 'Corvane'), '-h'], { env, encoding: 'utf8' });
  assert.equal(run.status, 127);
  assert.equal(run.stdout, '');
  const lines = run.stderr.trim().split('\n');
  assert.equal(lines.length, 1, run.stderr);
  assert.match(lines[0], /no Corvane binary for .*npm rebuild corvane/);
  assert.ok(!fs.existsSync(called), 'the launcher ran a compiler');
  assert.ok(!fs.existsSync(path.join(copy, 'build')));
});

test('a binary that is missing or cannot run gives 127 or 126, naming CORVANE_BINARY', (t) => {
  const folder = temporaryFolder(t);
  const noInterpreter = path.join(folder, 'no-interpreter');
  fs.writeFileSync(noInterpreter, '#!/no/such/interpreter\n', { mode: 0o755 });
  const cases = [
    { binary: path.join(folder, 'missing'), status: 127 },
    { binary: standIn(folder, 'not-executable', 'exit 0'), status: 126, mode: 0o644 },
    { binary: folder, status: 126 },
    // It exists, but cannot start: the launcher says so and never crashes.
    { binary: noInterpreter, status: 127, says: /cannot run/ },
  ];
  for (const c of cases) {
    if (c.mode !== undefined) fs.chmodSync(c.binary, c.mode);
    const run = launch(['-h'], { CORVANE_BINARY: c.binary });
    assert.equal(run.status, c.status, c.binary);
    assert.match(run.stderr, c.says ?? /CORVANE_BINARY/, c.binary);
  }
});

test('a launcher named as the binary stops at once with 126, for either command', (t) => {
  const folder = temporaryFolder(t);
  for (const [name, variable] of [['Corvane', 'CORVANE_BINARY'], ['corvane-stamp', 'CORVANE_STAMP_BINARY']]) {
    const named = path.join(__dirname, '..', 'bin', name);
    const run = spawnSync(process.execPath, [named, '--version'], {
      cwd: folder,
      env: { ...process.env, [variable]: named },
      encoding: 'utf8',
      timeout: 20000,
    });
    assert.equal(run.status, 126, `${name}: ${run.stderr}`);
    assert.match(run.stderr, new RegExp(`${variable} names a launcher`));
  }
});

test('a bare name in CORVANE_BINARY is looked up on PATH, where it is run from', (t) => {
  const folder = temporaryFolder(t);
  const onPath = path.join(folder, 'on-path');
  fs.mkdirSync(onPath);
  standIn(onPath, 'corvane-stand-in', 'echo from PATH');
  // A file of the same name in the working folder is not what runs.
  standIn(folder, 'corvane-stand-in', 'echo from the working folder');
  const env = { ...process.env, PATH: `${onPath}:${process.env.PATH}`, CORVANE_BINARY: 'corvane-stand-in' };
  const run = spawnSync(process.execPath, [launcher, '-h'], { cwd: folder, env, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, 'from PATH\n');
  const missing = spawnSync(process.execPath, [launcher, '-h'], {
    cwd: folder,
    env: { ...env, CORVANE_BINARY: 'corvane-nowhere' },
    encoding: 'utf8',
  });
  assert.equal(missing.status, 127);
  assert.match(missing.stderr, /corvane-nowhere, named by CORVANE_BINARY, is not found on PATH/);
});

test('an argument damaged on its way to Node is refused with the status the tool gives it', (t) => {
  const folder = temporaryFolder(t);
  const tool = standIn(folder, 'tool', `touch "${path.join(folder, 'ran')}"`);
  const argument = (position) => {
    const args = ['in.js', '/*', '*/', 'A', 'out.js'].map((word) => `'${word}'`);
    args[position] = `"$(printf 'x\\377')"`;
    return args.join(' ');
  };
  // The shell hands the launcher bytes that are not UTF-8, as a file name
  // on POSIX may hold.
  for (const [position, status] of [[0, 1], [1, 5], [2, 5], [3, 5], [4, 2]]) {
    const run = spawnSync('/bin/sh', ['-c', `exec "${process.execPath}" "${launcher}" ${argument(position)}`], {
      cwd: folder,
      env: { ...process.env, CORVANE_BINARY: tool },
      encoding: 'utf8',
    });
    assert.equal(run.status, status, `argument ${position}: ${run.stderr}`);
    assert.match(run.stderr, /U\+FFFD/);
  }
  assert.ok(!fs.existsSync(path.join(folder, 'ran')), 'the tool ran');
  assert.deepEqual(fs.readdirSync(folder).sort(), ['tool']);

  // The step's command refuses each damaged value as the step refuses its
  // arguments, with 5, before the step runs.
  const stepLauncher = path.join(__dirname, '..', 'bin', 'corvane-stamp');
  const words = ['--template', 'in.js', '--output', 'out.js', '--opening', '/*', '--closing', '*/', '--anchor', 'A'];
  for (const position of [1, 3, 5, 7, 9]) {
    const args = words.map((word) => `'${word}'`);
    args[position] = `"$(printf 'x\\377')"`;
    const run = spawnSync('/bin/sh', ['-c', `exec "${process.execPath}" "${stepLauncher}" ${args.join(' ')}`], {
      cwd: folder,
      env: { ...process.env, CORVANE_STAMP_BINARY: tool },
      encoding: 'utf8',
    });
    assert.equal(run.status, 5, `corvane-stamp, argument ${position}: ${run.stderr}`);
    assert.match(run.stderr, /^corvane-stamp: argument .* holds U\+FFFD/);
  }
  assert.ok(!fs.existsSync(path.join(folder, 'ran')), 'the step ran');
});

test('arguments reach the tool as they stand, with no shell in between', (t) => {
  const folder = temporaryFolder(t);
  const tool = standIn(folder, 'args', 'for a in "$@"; do printf "[%s]\\n" "$a"; done');
  const args = ['/*', '*/', 'two words', '', '$HOME', '"quoted"', 'é模'];
  const run = launch(args, { CORVANE_BINARY: tool });
  assert.equal(run.status, 0);
  assert.equal(run.stdout, args.map((a) => `[${a}]\n`).join(''));
});

test('exit statuses 0 to 7 pass through', (t) => {
  const tool = standIn(temporaryFolder(t), 'status', 'echo "status $1"; exit "$1"');
  for (let status = 0; status <= 7; status += 1) {
    const run = launch([String(status)], { CORVANE_BINARY: tool });
    assert.equal(run.status, status);
    assert.equal(run.stdout, `status ${status}\n`);
  }
});

test('a signal that ends the tool ends the launcher the same way', (t) => {
  const tool = standIn(temporaryFolder(t), 'killed', 'kill -TERM $$');
  const run = launch([], { CORVANE_BINARY: tool });
  assert.equal(run.status, null);
  assert.equal(run.signal, 'SIGTERM');
});

// SIGUSR2 and SIGALRM once left the tool running, orphaned.
for (const sent of ['SIGTERM', 'SIGINT', 'SIGHUP', 'SIGUSR2', 'SIGALRM']) {
  test(`${sent} sent to the launcher reaches the tool, and both end by it`, async (t) => {
    const folder = temporaryFolder(t);
    const pidFile = path.join(folder, 'pid');
    const tool = standIn(folder, 'sleeper', `echo $$ > "${pidFile}"; exec sleep 30`);
    const child = spawn(process.execPath, [launcher], {
      env: { ...process.env, CORVANE_BINARY: tool },
      stdio: 'ignore',
    });
    await waitFor(
      () => fs.existsSync(pidFile) && fs.readFileSync(pidFile, 'utf8').trim() !== '',
      'the tool to write its pid',
    );
    const toolPid = Number(fs.readFileSync(pidFile, 'utf8'));
    const ended = new Promise((resolve) => child.on('exit', (status, signal) => resolve({ status, signal })));
    child.kill(sent);
    assert.deepEqual(await ended, { status: null, signal: sent });
    assert.throws(() => process.kill(toolPid, 0), { code: 'ESRCH' });
  });
}

test('a tool ended by SIGUSR1 gives status 138, without waking the debugger', (t) => {
  const tool = standIn(temporaryFolder(t), 'usr1', 'kill -USR1 $$');
  const run = launch([], { CORVANE_BINARY: tool });
  assert.equal(run.signal, null);
  assert.equal(run.status, 128 + os.constants.signals.SIGUSR1);
  assert.doesNotMatch(run.stderr, /Debugger/);
});

test('a carried binary that does not run is named as the reason, not a missing one', (t) => {
  // A copy of the package whose binary for this machine fails, and only
  // Node on PATH: nothing to compile with.
  const folder = temporaryFolder(t);
  const copy = path.join(folder, 'corvane');
  for (const part of ['bin', 'lib', 'install.js', 'package.json']) {
    fs.cpSync(path.join(__dirname, '..', part), path.join(copy, part), { recursive: true });
  }
  const carried = lib.prebuiltBinary(process.platform, process.arch, copy);
  fs.mkdirSync(path.dirname(carried), { recursive: true });
  fs.writeFileSync(carried, '#!/bin/sh\nexit 1\n', { mode: 0o755 });
  fs.symlinkSync(process.execPath, path.join(folder, 'node'));
  const env = { ...process.env, PATH: folder };
  delete env.CXX;
  delete env.CORVANE_BINARY;
  const run = spawnSync(process.execPath, [path.join(copy, 'install.js')], { env, encoding: 'utf8' });
  assert.equal(run.status, 1);
  assert.match(run.stderr, /prebuilt binary for .* does not run here \(it ended with status 1\)/);
  assert.doesNotMatch(run.stderr, /there is no prebuilt binary/);
  assert.match(run.stderr, /no C\+\+20 compiler/);
});
