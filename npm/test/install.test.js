'use strict';
// The install step on a copy of the package, as npm runs it: which binary
// it keeps, that it checks every binary before installing it (a carried one
// of another version, a compiled one that does not run), that it compiles
// with $CXX where it must, and what a successful install leaves: the
// binary itself in the command's place, executable, and no other copy.
// POSIX only: the stand-in tools and compilers are shell scripts.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const lib = require('../lib/binary.js');

const packageDir = path.join(__dirname, '..');
const version = require('../package.json').version;
const builtTool = process.env.CORVANE_BINARY || path.join(packageDir, '..', 'build', 'Corvane');
const posixOnly = process.platform === 'win32' && 'the stand-ins are shell scripts';

function temporaryFolder(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-install-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

function script(file, body, mode = 0o755) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, `#!/bin/sh\n${body}\n`, { mode });
  return file;
}

// A copy of the package as npm unpacks it, with the given binary carried
// for this machine (or none), and a stand-in for the sources.
function packageCopy(folder, carried) {
  const copy = path.join(folder, 'corvane');
  for (const part of ['bin', 'lib', 'install.js', 'package.json']) {
    fs.cpSync(path.join(packageDir, part), path.join(copy, part), { recursive: true });
  }
  fs.mkdirSync(path.join(copy, 'src'));
  fs.writeFileSync(path.join(copy, 'src', 'Corvane.cpp'), '// stand-in\n');
  if (carried) {
    const place = lib.prebuiltBinary(process.platform, process.arch, copy);
    fs.mkdirSync(path.dirname(place), { recursive: true });
    fs.copyFileSync(carried, place);
    fs.chmodSync(place, 0o755);
  }
  return copy;
}

// A compiler that writes the given program wherever -o points, and notes
// each call.
function standInCompiler(folder, program) {
  const calls = path.join(folder, 'compiler-calls');
  const compiler = script(
    path.join(folder, 'stand-in-c++'),
    [
      `echo "$@" >> "${calls}"`,
      'out=; while [ $# -gt 0 ]; do [ "$1" = -o ] && out=$2; shift; done',
      '[ -n "$out" ] || exit 0',
      `printf '%s\\n' '#!/bin/sh' ${JSON.stringify(program)} > "$out"`,
      'chmod 755 "$out"',
    ].join('\n'),
  );
  return { compiler, calls };
}

function install(copy, env = {}) {
  const environment = { ...process.env, ...env };
  delete environment.CORVANE_BINARY;
  return spawnSync(process.execPath, [path.join(copy, 'install.js')], { env: environment, encoding: 'utf8' });
}

const command = (copy) => path.join(copy, 'bin', 'Corvane');

test('a successful install puts the carried binary in the command\'s place and keeps one copy', { skip: posixOnly || (!fs.existsSync(builtTool) && `no tool at ${builtTool}`) }, (t) => {
  const folder = temporaryFolder(t);
  const copy = packageCopy(folder, builtTool);
  const run = install(copy);
  assert.equal(run.status, 0, run.stderr);
  assert.ok(fs.readFileSync(command(copy)).equals(fs.readFileSync(builtTool)), 'the command is not the binary');
  assert.equal(fs.statSync(command(copy)).mode & 0o777, 0o755);
  assert.ok(!fs.existsSync(path.join(copy, 'prebuilt')), 'the carried binaries stay');
  assert.ok(!fs.existsSync(path.join(copy, 'build')));
  const version = spawnSync(command(copy), ['--version'], { encoding: 'utf8' });
  assert.equal(version.stdout, `Corvane ${require('../package.json').version}\n`);
  // Installing again, as npm rebuild does, keeps the working binary.
  assert.equal(install(copy).status, 0);
  assert.ok(fs.readFileSync(command(copy)).equals(fs.readFileSync(builtTool)));
});

test('a carried binary of another version is not installed: $CXX builds one from the sources', { skip: posixOnly }, (t) => {
  const folder = temporaryFolder(t);
  const other = script(path.join(folder, 'other'), 'echo "Corvane 0.0.1"');
  const copy = packageCopy(folder, other);
  const { compiler, calls } = standInCompiler(folder, `echo "Corvane ${version}"`);
  const run = install(copy, { CXX: compiler });
  assert.equal(run.status, 0, run.stderr);
  assert.match(run.stderr, new RegExp(`compiling the tool with ${compiler.replace(/[/.+]/g, '\\$&')}`));
  assert.match(fs.readFileSync(calls, 'utf8'), /-std=c\+\+20/);
  assert.equal(spawnSync(command(copy), ['--version'], { encoding: 'utf8' }).stdout, `Corvane ${version}\n`);
});

test('a compiled binary that does not run is never installed', { skip: posixOnly }, (t) => {
  const folder = temporaryFolder(t);
  const copy = packageCopy(folder, null);
  const { compiler } = standInCompiler(folder, 'exit 3');
  const run = install(copy, { CXX: compiler });
  assert.equal(run.status, 1);
  assert.match(run.stderr, /compiled from the sources does not run \(it ended with status 3\); nothing was installed/);
  assert.equal(fs.readFileSync(command(copy), 'utf8').slice(0, 2), '#!', 'the launcher was replaced');
  assert.ok(!fs.existsSync(lib.compiledBinary(process.platform, copy)));
});

test('npm rebuild over a broken installed binary installs a working one', { skip: posixOnly }, (t) => {
  const folder = temporaryFolder(t);
  const copy = packageCopy(folder, null);
  // What an interrupted install or a damaged disk can leave.
  fs.writeFileSync(command(copy), '\x7fELF broken', { mode: 0o755 });
  const { compiler } = standInCompiler(folder, `echo "Corvane ${version}"`);
  const run = install(copy, { CXX: compiler });
  assert.equal(run.status, 0, run.stderr);
  assert.equal(spawnSync(command(copy), ['--version'], { encoding: 'utf8' }).stdout, `Corvane ${version}\n`);
});

test('a copy of the package without its sources says what is missing', { skip: posixOnly }, (t) => {
  const folder = temporaryFolder(t);
  const copy = packageCopy(folder, null);
  fs.rmSync(path.join(copy, 'src'), { recursive: true });
  const { compiler } = standInCompiler(folder, 'exit 0');
  const run = install(copy, { CXX: compiler });
  assert.equal(run.status, 1);
  assert.match(run.stderr, /has no sources to build one from/);
  assert.doesNotMatch(run.stderr, /ENOENT|scandir/);
});
