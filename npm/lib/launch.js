'use strict';
// The launcher behind the package's commands: runs the binary of the named
// program for this machine and passes everything through unchanged: each
// argument as its own word with no shell in between, the standard streams,
// the exit status, and the signal that ends the program. On POSIX the
// install step puts the binaries themselves in the commands' place; this
// launcher runs where it cannot (Windows, or an install without scripts).

const { spawn } = require('node:child_process');
const { constants } = require('node:os');
const { binary, tools, launchedMark, launchedEnvironment } = require('./binary.js');

// Statuses below these are the program's; these say, as a shell does, that
// the program was not found or could not be run.
const cannotRun = 127;
const cannotExecute = 126;
// Every signal that ends a process by default and that Node lets a program
// catch is passed on, so that no way of ending the launcher leaves the
// program running. Left out: SIGUSR1 (it starts Node's debugger), SIGPIPE
// (Node ignores it), SIGSEGV, SIGBUS, SIGFPE and SIGILL (after a real one
// Node cannot run JavaScript safely), SIGKILL and SIGSTOP (nobody can catch
// them). Windows has no such signals to pass on.
const endingSignals = [
  'SIGHUP', 'SIGINT', 'SIGQUIT', 'SIGTRAP', 'SIGABRT', 'SIGUSR2', 'SIGALRM', 'SIGTERM',
  'SIGSTKFLT', 'SIGXCPU', 'SIGXFSZ', 'SIGVTALRM', 'SIGPROF', 'SIGIO', 'SIGPWR', 'SIGSYS',
];
const forwardedSignals =
  process.platform === 'win32' ? [] : endingSignals.filter((signal) => signal in constants.signals);

function refuse(name, message, status) {
  process.stderr.write(`${name}: ${message}\n`);
  process.exit(status);
}

// Node holds arguments as strings, so bytes that are not UTF-8 reach this
// launcher as U+FFFD: the name or marker is no longer the one given.
// damagedStatus gives the status for an argument that holds it, or null to
// let the program have it.
function launch(name, damagedStatus) {
  const { variable } = tools[name];
  if (process.env[launchedMark]) {
    refuse(
      name,
      `${variable} names a launcher of the package, which would start itself without end; ` +
        'name the binary itself',
      cannotExecute,
    );
  }
  const args = process.argv.slice(2);
  args.forEach((argument, index) => {
    const status = argument.includes('\uFFFD') ? damagedStatus(args, index) : null;
    if (status !== null) {
      refuse(
        name,
        `argument ${index + 1} holds U+FFFD, the mark of bytes that are not UTF-8 and were ` +
          'lost on the way to the program; give it in UTF-8',
        status,
      );
    }
  });

  // The handlers are in place before the program starts, so that no signal
  // can end the launcher and leave the program running. Node runs a handler
  // once the code running now is done, by when the program has started, so
  // a signal that arrives in between is passed on too.
  let child = null;
  const forward = (signal) => {
    if (child !== null) child.kill(signal);
  };
  for (const signal of forwardedSignals) process.on(signal, forward);

  let tool;
  try {
    tool = binary(name);
  } catch (error) {
    refuse(name, error.message.replace(/^Corvane: /, ''), error.exitCode ?? cannotRun);
  }
  child = spawn(tool, args, { stdio: 'inherit', windowsHide: true, env: launchedEnvironment() });

  child.on('error', (error) => {
    refuse(name, `cannot run ${tool}: ${error.message}`, error.code === 'ENOENT' ? cannotRun : cannotExecute);
  });
  child.on('exit', (status, signal) => {
    if (signal === null) process.exit(status);
    const shellStatus = 128 + (constants.signals[signal] || 0);
    // A signal this launcher handles ends it the same way once the handlers
    // are gone. Any other (SIGUSR1 would start the debugger) gives the
    // status a shell reports for a program that the signal ended.
    if (!forwardedSignals.includes(signal)) process.exit(shellStatus);
    for (const forwarded of forwardedSignals) process.removeListener(forwarded, forward);
    process.kill(process.pid, signal);
    setTimeout(() => process.exit(shellStatus), 100);
  });
}

module.exports = { launch };
