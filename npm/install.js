'use strict';
// Runs when the package is installed. Makes sure this machine has a working
// binary, compiling one from the sources where none is carried or the
// carried one does not run, and on POSIX puts it in the launcher's place,
// so that the command runs with no Node in between: arguments then pass as
// bytes, and start-up costs nothing extra. The carried binaries are then
// removed, so that the package holds one copy of the tool.

const fs = require('node:fs');
const path = require('node:path');
const lib = require('./lib/binary.js');

function ensureBinary() {
  const carried = lib.prebuiltBinary();
  let reason = `there is no prebuilt binary for ${process.platform}-${process.arch}`;
  if (carried && fs.existsSync(carried)) {
    const why = lib.whyNotRunning(carried);
    if (why === null) return carried;
    reason = `the prebuilt binary for ${process.platform}-${process.arch} does not run here (${why})`;
  }
  const compiled = lib.compiledBinary();
  if (fs.existsSync(compiled) && lib.runs(compiled)) return compiled;
  const built = lib.compile({ reason });
  // A compiler can make a program that does not run here: never install it.
  const why = lib.whyNotRunning(built);
  if (why !== null) {
    fs.rmSync(built, { force: true });
    throw new Error(`Corvane: the binary compiled from the sources does not run (${why}); nothing was installed.`);
  }
  return built;
}

function replaceLauncher(tool) {
  const temporary = `${lib.command}.${process.pid}.tmp`;
  fs.copyFileSync(tool, temporary);
  fs.chmodSync(temporary, 0o755);
  fs.renameSync(temporary, lib.command);
  fs.rmSync(path.join(__dirname, 'prebuilt'), { recursive: true, force: true });
  fs.rmSync(path.dirname(lib.compiledBinary()), { recursive: true, force: true });
}

try {
  // Installed before, as by `npm rebuild`: the command already is the tool.
  if (lib.isNativeProgram(lib.command) && lib.runs(lib.command)) process.exit(0);
  const tool = ensureBinary();
  if (process.platform !== 'win32') replaceLauncher(tool);
} catch (error) {
  process.stderr.write(`${error.message}\n`);
  process.exit(1);
}
