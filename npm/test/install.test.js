'use strict';
// The install step on a copy of the package, as npm runs it: which binary
// it keeps, that it checks every binary before installing it (a carried one
// of another version, a compiled one that does not run), that it compiles
// with $CXX where it must, and what a successful install leaves: the
// binary itself in the command's place, executable, and no other file.
// POSIX only: the stand-in tools and compilers are shell scripts.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const lib = require('../lib/binary.js');
const { temporaryFolder, script } = require('../support/scratch.js');

const packageDir = path.join(__dirname, '..');
const version = require('../package.json').version;
const built = {
  Corvane: process.env.CORVANE_BINARY || path.join(packageDir, '..', 'build', 'Corvane'),
  'corvane-stamp': process.env.CORVANE_STAMP_BINARY || path.join(packageDir, '..', 'build', 'corvane-stamp'),
};
const names = Object.keys(built);
const haveBuilt = names.every((name) => fs.existsSync(built[name]));
const posixOnly = process.platform === 'win32' && 'the stand-ins are shell scripts';

// A copy of the package as npm unpacks it, with the given binaries carried
// for this machine (a program's name to its file, or none), and stand-ins
// for the sources.
function packageCopy(folder, carried) {
  const copy = path.join(folder, 'corvane');
  for (const part of ['bin', 'lib', 'install.js', 'package.json']) {
    fs.cpSync(path.join(packageDir, part), path.join(copy, part), { recursive: true });
  }
  fs.mkdirSync(path.join(copy, 'src'));
  for (const tool of Object.values(lib.tools)) fs.writeFileSync(path.join(copy, 'src', tool.entry), '// stand-in\n');
  for (const [name, file] of Object.entries(carried ?? {})) {
    const place = lib.prebuiltBinary(process.platform, process.arch, copy, name);
    fs.mkdirSync(path.dirname(place), { recursive: true });
    fs.copyFileSync(file, place);
    fs.chmodSync(place, 0o755);
  }
  return copy;
}

// A program that says it is whichever program its file is named after.
const namedAfterItsFile = `echo "$(basename "$0") ${version}"`;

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
      // The program's text in double quotes, its dollars kept for it.
      `printf '%s\\n' '#!/bin/sh' ${JSON.stringify(program).replace(/\$/g, '\\$')} > "$out"`,
      'chmod 755 "$out"',
    ].join('\n'),
  );
  return { compiler, calls };
}

function install(copy, env = {}) {
  const environment = { ...process.env, ...env };
  delete environment.CORVANE_BINARY;
  delete environment.CORVANE_STAMP_BINARY;
  return spawnSync(process.execPath, [path.join(copy, 'install.js')], { env: environment, encoding: 'utf8' });
}

const command = (copy, name = 'Corvane') => path.join(copy, 'bin', name);

test('a successful install puts a copy of each carried binary in its command\'s place', { skip: posixOnly || (!haveBuilt && 'no tools in build/') }, (t) => {
  const folder = temporaryFolder(t);
  const copy = packageCopy(folder, built);
  // What the package carries for another platform.
  script(path.join(copy, 'prebuilt', 'other-platform', 'Corvane'), 'exit 0');
  const run = install(copy);
  assert.equal(run.status, 0, run.stderr);
  for (const name of names) {
    assert.ok(fs.readFileSync(command(copy, name)).equals(fs.readFileSync(built[name])), `${name}: the command is not the binary`);
    assert.equal(fs.statSync(command(copy, name)).mode & 0o777, 0o755);
    const shown = spawnSync(command(copy, name), ['--version'], { encoding: 'utf8' });
    assert.equal(shown.stdout, `${name} ${version}\n`);
    // A copy, so that damaging the command leaves what the package carried.
    const carried = lib.prebuiltBinary(process.platform, process.arch, copy, name);
    assert.notEqual(fs.statSync(command(copy, name)).ino, fs.statSync(carried).ino, `${name}: one file`);
  }
  assert.deepEqual(fs.readdirSync(path.join(copy, 'prebuilt')), [`${process.platform}-${process.arch}`]);
  assert.ok(!fs.existsSync(path.join(copy, 'build')));
  // Installing again, as npm rebuild does, keeps the working binaries.
  assert.equal(install(copy).status, 0);
  assert.ok(fs.readFileSync(command(copy)).equals(fs.readFileSync(built.Corvane)));
});

test('npm rebuild restores a lost or damaged command from what the package carried, compiling nothing', { skip: posixOnly || (!haveBuilt && 'no tools in build/') }, (t) => {
  const damages = {
    lost: (file) => fs.rmSync(file),
    // In place, as `> file` or an editor does: the package's binary stays.
    emptied: (file) => fs.truncateSync(file, 0),
    overwritten: (file) => fs.writeFileSync(file, '#!/bin/sh\necho other\n'),
  };
  for (const [damage, apply] of Object.entries(damages)) {
    const folder = temporaryFolder(t);
    const copy = packageCopy(folder, built);
    assert.equal(install(copy).status, 0);
    apply(command(copy, 'corvane-stamp'));
    const { compiler, calls } = standInCompiler(folder, namedAfterItsFile);
    for (let round = 0; round < 2; ++round) {
      const run = install(copy, { CXX: compiler, PATH: '/nonexistent' });
      assert.equal(run.status, 0, `${damage}: ${run.stderr}`);
    }
    assert.ok(!fs.existsSync(calls), `${damage}: a compiler was called`);
    assert.deepEqual(fs.readdirSync(path.join(copy, 'bin')).sort(), names.slice().sort(), `${damage}: a stray file`);
    for (const name of names) {
      assert.ok(fs.readFileSync(command(copy, name)).equals(fs.readFileSync(built[name])), `${damage}: ${name} differs`);
      assert.equal(fs.statSync(command(copy, name)).mode & 0o777, 0o755, `${damage}: ${name}'s mode`);
    }
  }
});

test('a carried binary of another version is not installed: $CXX builds one from the sources', { skip: posixOnly }, (t) => {
  const folder = temporaryFolder(t);
  const other = script(path.join(folder, 'other'), 'echo "Corvane 0.0.1"');
  const copy = packageCopy(folder, { Corvane: other });
  const { compiler, calls } = standInCompiler(folder, namedAfterItsFile);
  const run = install(copy, { CXX: compiler });
  assert.equal(run.status, 0, run.stderr);
  for (const name of names) {
    assert.match(run.stderr, new RegExp(`compiling ${name} with ${compiler.replace(/[/.+]/g, '\\$&')}`));
    assert.equal(spawnSync(command(copy, name), ['--version'], { encoding: 'utf8' }).stdout, `${name} ${version}\n`);
  }
  assert.match(fs.readFileSync(calls, 'utf8'), /-std=c\+\+20/);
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

test('a leftover compiled binary that does not run is compiled again, never installed', { skip: posixOnly }, (t) => {
  const folder = temporaryFolder(t);
  const copy = packageCopy(folder, null);
  for (const name of names) script(lib.compiledBinary(process.platform, copy, name), 'exit 1');
  const { compiler, calls } = standInCompiler(folder, namedAfterItsFile);
  const run = install(copy, { CXX: compiler });
  assert.equal(run.status, 0, run.stderr);
  assert.ok(fs.existsSync(calls), 'nothing was compiled');
  for (const name of names) {
    assert.equal(spawnSync(command(copy, name), ['--version'], { encoding: 'utf8' }).stdout, `${name} ${version}\n`);
  }
});

test('npm rebuild over a broken installed binary installs a working one, whichever is broken', { skip: posixOnly }, (t) => {
  for (const broken of names) {
    const folder = temporaryFolder(t);
    const copy = packageCopy(folder, null);
    const { compiler } = standInCompiler(folder, namedAfterItsFile);
    assert.equal(install(copy, { CXX: compiler }).status, 0);
    // What an interrupted install or a damaged disk can leave, beside a
    // command that works.
    fs.rmSync(command(copy, broken));
    fs.writeFileSync(command(copy, broken), '\x7fELF broken', { mode: 0o755 });
    const run = install(copy, { CXX: compiler });
    assert.equal(run.status, 0, run.stderr);
    for (const name of names) {
      assert.equal(spawnSync(command(copy, name), ['--version'], { encoding: 'utf8' }).stdout, `${name} ${version}\n`, `${name}, ${broken} broken`);
    }
  }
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
