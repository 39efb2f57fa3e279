'use strict';
// Finds the Corvane binary for this machine: one carried prebuilt in the
// package, or one that the install step compiled from the package's sources
// with the system's C++ compiler where none is carried (macOS, the BSDs).
// Compiling belongs to the install step alone: at run time a missing binary
// is an error that says to run it.

const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const packageDir = path.join(__dirname, '..');
const prebuilt = {
  'linux-x64': path.join('linux-x64', 'Corvane'),
  'linux-arm64': path.join('linux-arm64', 'Corvane'),
  'win32-x64': path.join('win32-x64', 'Corvane.exe'),
};

// The binary the package carries for this platform and processor, or null.
function prebuiltBinary(platform = process.platform, arch = process.arch, dir = packageDir) {
  const relative = prebuilt[`${platform}-${arch}`];
  return relative ? path.join(dir, 'prebuilt', relative) : null;
}

// Where a binary compiled from the sources goes.
function compiledBinary(platform = process.platform, dir = packageDir) {
  return path.join(dir, 'build', platform === 'win32' ? 'Corvane.exe' : 'Corvane');
}

function defaultCompilers() {
  const candidates = ['c++', 'clang++', 'g++'];
  return process.env.CXX ? [process.env.CXX, ...candidates] : candidates;
}

function findCompiler(candidates) {
  for (const candidate of candidates) {
    const probe = spawnSync(candidate, ['--version'], { stdio: 'ignore' });
    if (!probe.error && probe.status === 0) return candidate;
  }
  return null;
}

function noCompilerMessage(candidates, reason) {
  return (
    `Corvane: ${reason}, ` +
    `and there is no C++20 compiler to build one (tried ${candidates.join(', ')}). ` +
    'Install one (Debian or Ubuntu: apt install g++; Alpine: apk add g++; ' +
    'macOS: xcode-select --install; FreeBSD: pkg install llvm) or name it in CXX, ' +
    'then run: npm rebuild corvane'
  );
}

// Compiles the tool without CMake and returns the binary's path. The
// compiler's own messages go to standard error, so that the tool's console
// stays its own. Throws with one clear message when there is no compiler,
// saying first why a binary has to be compiled at all.
function compile({
  sourceDir = path.join(packageDir, 'src'),
  output = compiledBinary(),
  version = require('../package.json').version,
  candidates = defaultCompilers(),
  platform = process.platform,
  reason = `there is no prebuilt binary for ${process.platform}-${process.arch}`,
} = {}) {
  const compiler = findCompiler(candidates);
  if (!compiler) throw new Error(noCompilerMessage(candidates, reason));
  if (!fs.existsSync(path.join(sourceDir, 'Corvane.cpp'))) {
    throw new Error(
      `Corvane: ${reason}, and this copy of the package has no sources to build one from ` +
        `(${sourceDir} is missing or incomplete): reinstall the package from its tarball.`,
    );
  }
  // The platform unit has one half for Windows and one for the rest.
  const otherPlatform = platform === 'win32' ? 'platform_posix.cpp' : 'platform_windows.cpp';
  const sources = fs
    .readdirSync(sourceDir)
    .filter((name) => name.endsWith('.cpp') && name !== otherPlatform)
    .map((name) => path.join(sourceDir, name));
  fs.mkdirSync(path.dirname(output), { recursive: true });
  const temporary = `${output}.${process.pid}.tmp`;
  const args = ['-std=c++20', '-O2', `-DCORVANE_VERSION="${version}"`, '-I', sourceDir, ...sources];
  args.push('-o', temporary);
  if (platform === 'win32') args.push('-lshell32');
  process.stderr.write(`Corvane: compiling the tool with ${compiler}\n`);
  const build = spawnSync(compiler, args, { stdio: ['ignore', process.stderr, process.stderr] });
  if (build.error || build.status !== 0) {
    fs.rmSync(temporary, { force: true });
    throw new Error(`Corvane: ${compiler} could not compile the tool; its messages are above.`);
  }
  fs.renameSync(temporary, output);
  return output;
}

// Why the binary does not run here as the package's own version, or null
// when it does.
function whyNotRunning(binary, version = require('../package.json').version) {
  const probe = spawnSync(binary, ['--version'], { encoding: 'utf8' });
  if (probe.error) return probe.error.message;
  if (probe.signal) return `it was ended by ${probe.signal}`;
  if (probe.status !== 0) return `it ended with status ${probe.status}`;
  if (probe.stdout.trim() !== `Corvane ${version}`) return `it is not Corvane ${version}`;
  return null;
}

function runs(binary, version) {
  return whyNotRunning(binary, version) === null;
}

// Whether the file is a program of its own rather than a Node script, as
// the command is once the install step has put the binary in its place.
function isNativeProgram(file) {
  try {
    const start = Buffer.alloc(2);
    const descriptor = fs.openSync(file, 'r');
    const count = fs.readSync(descriptor, start, 0, 2, 0);
    fs.closeSync(descriptor);
    return count === 2 && start.toString('latin1') !== '#!';
  } catch {
    return false;
  }
}

const command = path.join(packageDir, 'bin', 'Corvane');

// An error for a binary that is missing (exitCode 127) or cannot run (126),
// as a shell reports them.
function notRunnable(message, exitCode) {
  const error = new Error(`Corvane: ${message}`);
  error.exitCode = exitCode;
  return error;
}

// Why the binary that CORVANE_BINARY names cannot run, or null.
function namedBinaryProblem(named) {
  if (!fs.existsSync(named)) return notRunnable(`${named}, named by CORVANE_BINARY, does not exist`, 127);
  if (fs.statSync(named).isDirectory()) return notRunnable(`${named}, named by CORVANE_BINARY, is a folder`, 126);
  if (!isExecutable(named)) return notRunnable(`${named}, named by CORVANE_BINARY, is not executable`, 126);
  return null;
}

// The binary to run: CORVANE_BINARY when set, the command itself once the
// install step made it the binary, the prebuilt one, or the one the install
// step compiled. Throws an error with exitCode 127 when there is none, and
// 126 when the one named cannot run.
function binary() {
  const named = process.env.CORVANE_BINARY;
  if (named) {
    const problem = namedBinaryProblem(named);
    if (problem) throw problem;
    return named;
  }
  if (isNativeProgram(command)) return command;
  const carried = prebuiltBinary();
  if (carried && fs.existsSync(carried)) return carried;
  const compiled = compiledBinary();
  if (fs.existsSync(compiled)) return compiled;
  throw notRunnable(
    `there is no binary for ${process.platform}-${process.arch} in ${packageDir}: ` +
      'the install step makes one from the sources. Run it with: npm rebuild corvane',
    127,
  );
}

function isExecutable(file) {
  if (process.platform === 'win32') return true;
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

module.exports = {
  prebuiltBinary,
  compiledBinary,
  compile,
  runs,
  whyNotRunning,
  isNativeProgram,
  binary,
  command,
  packageDir,
};
