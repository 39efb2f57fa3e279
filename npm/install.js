'use strict';
// Runs when the package is installed. Makes sure this machine has working
// binaries of both programs, Corvane and corvane-stamp, compiling them from
// the sources where none are carried or the carried ones do not run, and
// on POSIX puts them in their launchers' places, so that each command runs
// with no Node in between: arguments then pass as bytes, and start-up
// costs nothing extra. A command is a copy of the binary it runs (a
// reflink where the file system offers one), not a hard link: a command
// damaged in place then leaves the binary whole, and `npm rebuild`
// restores any command that differs from it, without a compiler.
// The binaries carried for other platforms are removed.

const fs = require('node:fs');
const path = require('node:path');
const lib = require('./lib/binary.js');

const names = Object.keys(lib.tools);
const version = require('./package.json').version;

function ensureBinary(name) {
  const carried = lib.prebuiltBinary(process.platform, process.arch, lib.packageDir, name);
  let reason = `there is no prebuilt binary for ${process.platform}-${process.arch}`;
  if (carried && fs.existsSync(carried)) {
    const why = lib.whyNotRunning(carried, version, name);
    if (why === null) return carried;
    reason = `the prebuilt binary for ${process.platform}-${process.arch} does not run here (${why})`;
  }
  const compiled = lib.compiledBinary(process.platform, lib.packageDir, name);
  if (fs.existsSync(compiled) && lib.runs(compiled, version, name)) return compiled;
  // The binary is gone but its command, a copy of it, is whole.
  const installed = lib.command(name);
  if (process.platform !== 'win32' && lib.isNativeProgram(installed) && lib.runs(installed, version, name)) {
    return installed;
  }
  const built = lib.compile({ name, reason });
  // A compiler can make a program that does not run here: never install it.
  const why = lib.whyNotRunning(built, version, name);
  if (why !== null) {
    fs.rmSync(built, { force: true });
    throw new Error(`Corvane: the ${name} binary compiled from the sources does not run (${why}); nothing was installed.`);
  }
  return built;
}

function sameBytes(one, other) {
  try {
    return fs.readFileSync(one).equals(fs.readFileSync(other));
  } catch {
    return false;
  }
}

// Puts a copy of the binary in the command's place, unless the command
// already holds its bytes.
function replaceLauncher(name, tool) {
  const command = lib.command(name);
  if (sameBytes(command, tool)) {
    fs.chmodSync(command, 0o755);
    return;
  }
  const temporary = `${command}.${process.pid}.tmp`;
  try {
    fs.rmSync(temporary, { force: true });
    fs.copyFileSync(tool, temporary, fs.constants.COPYFILE_FICLONE);
    fs.chmodSync(temporary, 0o755);
    fs.renameSync(temporary, command);
  } finally {
    fs.rmSync(temporary, { force: true });
  }
}

// Everything carried for platforms other than this one.
function removeOtherPlatforms() {
  const prebuilt = path.join(__dirname, 'prebuilt');
  if (!fs.existsSync(prebuilt)) return;
  const own = `${process.platform}-${process.arch}`;
  for (const target of fs.readdirSync(prebuilt)) {
    if (target !== own) fs.rmSync(path.join(prebuilt, target), { recursive: true, force: true });
  }
}

try {
  // Every binary is checked before any launcher is replaced.
  const binaries = names.map((name) => [name, ensureBinary(name)]);
  if (process.platform !== 'win32') {
    for (const [name, tool] of binaries) replaceLauncher(name, tool);
  }
  removeOtherPlatforms();
} catch (error) {
  process.stderr.write(`${error.message}\n`);
  process.exit(1);
}
