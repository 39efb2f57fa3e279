'use strict';
// Runs when the package is installed. Makes sure this machine has working
// binaries of both programs, Corvane and corvane-stamp, compiling them from
// the sources where none are carried or the carried ones do not run, and
// on POSIX puts them in their launchers' places, so that each command runs
// with no Node in between: arguments then pass as bytes, and start-up
// costs nothing extra. A command is a hard link to the binary it runs, so
// the package holds one copy of each program, and the binary stays where
// it came from: `npm rebuild` restores a lost command without a compiler.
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
  const built = lib.compile({ name, reason });
  // A compiler can make a program that does not run here: never install it.
  const why = lib.whyNotRunning(built, version, name);
  if (why !== null) {
    fs.rmSync(built, { force: true });
    throw new Error(`Corvane: the ${name} binary compiled from the sources does not run (${why}); nothing was installed.`);
  }
  return built;
}

function replaceLauncher(name, tool) {
  const command = lib.command(name);
  const temporary = `${command}.${process.pid}.tmp`;
  fs.rmSync(temporary, { force: true });
  try {
    fs.linkSync(tool, temporary);
  } catch {
    // A file system without hard links gets a copy.
    fs.copyFileSync(tool, temporary);
  }
  fs.chmodSync(temporary, 0o755);
  fs.renameSync(temporary, command);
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
  // Installed before, as by `npm rebuild`: the commands already are the
  // programs.
  const installed = names.every((name) => lib.isNativeProgram(lib.command(name)) && lib.runs(lib.command(name), version, name));
  if (!installed) {
    // Every binary is checked before any launcher is replaced.
    const binaries = names.map((name) => [name, ensureBinary(name)]);
    if (process.platform !== 'win32') {
      for (const [name, tool] of binaries) replaceLauncher(name, tool);
    }
  }
  removeOtherPlatforms();
} catch (error) {
  process.stderr.write(`${error.message}\n`);
  process.exit(1);
}
