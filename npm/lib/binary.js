'use strict';
// Finds the package's binaries for this machine, the tool Corvane and the
// build step corvane-stamp: carried prebuilt in the package, or compiled by
// the install step from the package's sources with the system's C++
// compiler where none is carried (macOS, the BSDs). Compiling belongs to
// the install step alone: at run time a missing binary is an error that
// says to run it.

const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const packageDir = path.join(__dirname, '..');
const carriedPlatforms = ['linux-x64', 'linux-arm64', 'win32-x64'];

// The package's two programs: the environment variable that names another
// binary for each, and the entry it is compiled from.
const tools = {
  Corvane: { variable: 'CORVANE_BINARY', entry: 'Corvane.cpp' },
  'corvane-stamp': { variable: 'CORVANE_STAMP_BINARY', entry: 'corvane_stamp.cpp' },
};

function fileName(name, platform) {
  return platform === 'win32' ? `${name}.exe` : name;
}

// The binary the package carries for this platform and processor, or null.
function prebuiltBinary(platform = process.platform, arch = process.arch, dir = packageDir, name = 'Corvane') {
  const target = `${platform}-${arch}`;
  return carriedPlatforms.includes(target) ? path.join(dir, 'prebuilt', target, fileName(name, platform)) : null;
}

// Where a binary compiled from the sources goes.
function compiledBinary(platform = process.platform, dir = packageDir, name = 'Corvane') {
  return path.join(dir, 'build', fileName(name, platform));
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

// Compiles one of the programs without CMake and returns the binary's
// path. The compiler's own messages go to standard error, so that the
// tool's console stays its own. Throws with one clear message when there is
// no compiler, saying first why a binary has to be compiled at all.
function compile({
  name = 'Corvane',
  sourceDir = path.join(packageDir, 'src'),
  output = compiledBinary(process.platform, packageDir, name),
  version = require('../package.json').version,
  candidates = defaultCompilers(),
  platform = process.platform,
  reason = `there is no prebuilt binary for ${process.platform}-${process.arch}`,
} = {}) {
  const compiler = findCompiler(candidates);
  if (!compiler) throw new Error(noCompilerMessage(candidates, reason));
  if (!fs.existsSync(path.join(sourceDir, tools[name].entry))) {
    throw new Error(
      `Corvane: ${reason}, and this copy of the package has no sources to build one from ` +
        `(${sourceDir} is missing or incomplete): reinstall the package from its tarball.`,
    );
  }
  // Each platform unit has one half for Windows (_windows.cpp) and one for
  // the rest (_posix.cpp), and each program has an entry of its own.
  const otherPlatform = platform === 'win32' ? '_posix.cpp' : '_windows.cpp';
  const otherEntries = Object.values(tools)
    .map((tool) => tool.entry)
    .filter((entry) => entry !== tools[name].entry);
  const sources = fs
    .readdirSync(sourceDir)
    .filter(
      (file) => file.endsWith('.cpp') && !file.endsWith(otherPlatform) && !otherEntries.includes(file),
    )
    .map((file) => path.join(sourceDir, file));
  fs.mkdirSync(path.dirname(output), { recursive: true });
  const temporary = `${output}.${process.pid}.tmp`;
  const args = ['-std=c++20', '-O2', `-DCORVANE_VERSION="${version}"`, '-I', sourceDir, ...sources];
  args.push('-o', temporary);
  if (platform === 'win32') args.push('-lshell32');
  process.stderr.write(`Corvane: compiling ${name} with ${compiler}\n`);
  const build = spawnSync(compiler, args, { stdio: ['ignore', process.stderr, process.stderr] });
  if (build.error || build.status !== 0) {
    fs.rmSync(temporary, { force: true });
    throw new Error(`Corvane: ${compiler} could not compile the tool; its messages are above.`);
  }
  fs.renameSync(temporary, output);
  return output;
}

// Why the binary does not run here as the package's own version of the
// named program, or null when it does.
function whyNotRunning(binary, version = require('../package.json').version, name = 'Corvane') {
  const probe = spawnSync(binary, ['--version'], { encoding: 'utf8', env: launchedEnvironment() });
  if (probe.error) return probe.error.message;
  if (probe.signal) return `it was ended by ${probe.signal}`;
  if (probe.status !== 0) return `it ended with status ${probe.status}`;
  if (probe.stdout.trim() !== `${name} ${version}`) return `it is not ${name} ${version}`;
  return null;
}

function runs(binary, version, name = 'Corvane') {
  return whyNotRunning(binary, version, name) === null;
}

// Set for every binary the package starts, so that a launcher named as the
// binary (which would start itself without end) knows and stops.
const launchedMark = 'CORVANE_STARTED_BY_LAUNCHER';

function launchedEnvironment(base = process.env) {
  return { ...base, [launchedMark]: '1' };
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

function command(name = 'Corvane') {
  return path.join(packageDir, 'bin', name);
}

// An error for a binary that is missing (exitCode 127) or cannot run (126),
// as a shell reports them.
function notRunnable(message, exitCode) {
  const error = new Error(`Corvane: ${message}`);
  error.exitCode = exitCode;
  return error;
}

// The file a name in the environment stands for, found as spawn() would
// run it: a bare name on PATH (with PATHEXT on Windows), any other name
// from the working folder.
function resolveNamed(named) {
  if (path.basename(named) !== named) return path.resolve(named);
  const extensions =
    process.platform === 'win32' ? ['', ...(process.env.PATHEXT || '.EXE').split(';').filter(Boolean)] : [''];
  for (const folder of (process.env.PATH || '').split(path.delimiter).filter(Boolean)) {
    for (const extension of extensions) {
      const candidate = path.join(folder, named + extension);
      if (fs.existsSync(candidate) && !fs.statSync(candidate).isDirectory() && isExecutable(candidate)) return candidate;
    }
  }
  return null;
}

// Why the binary that the variable names cannot run, or null.
function namedBinaryProblem(named, variable) {
  const resolved = resolveNamed(named);
  if (resolved === null) return notRunnable(`${named}, named by ${variable}, is not found on PATH`, 127);
  if (!fs.existsSync(resolved)) return notRunnable(`${named}, named by ${variable}, does not exist`, 127);
  if (fs.statSync(resolved).isDirectory()) return notRunnable(`${named}, named by ${variable}, is a folder`, 126);
  if (!isExecutable(resolved)) return notRunnable(`${named}, named by ${variable}, is not executable`, 126);
  return null;
}

// The binary of the named program to run: the one its variable names when
// set (CORVANE_BINARY, CORVANE_STAMP_BINARY), the command itself once the
// install step made it the binary, the prebuilt one, or the one the
// install step compiled. Throws an error with exitCode 127 when there is
// none, and 126 when the one named cannot run.
function binary(name = 'Corvane') {
  const { variable } = tools[name];
  const named = process.env[variable];
  if (named) {
    const problem = namedBinaryProblem(named, variable);
    if (problem) throw problem;
    return resolveNamed(named);
  }
  if (isNativeProgram(command(name))) return command(name);
  const carried = prebuiltBinary(process.platform, process.arch, packageDir, name);
  if (carried && fs.existsSync(carried)) return carried;
  const compiled = compiledBinary(process.platform, packageDir, name);
  if (fs.existsSync(compiled)) return compiled;
  throw notRunnable(
    `there is no ${name} binary for ${process.platform}-${process.arch} in ${packageDir}: ` +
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
  tools,
  launchedMark,
  launchedEnvironment,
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
