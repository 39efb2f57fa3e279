'use strict';
// Corvane from JavaScript: stamp() runs the build step corvane-stamp, with
// no shell in between, so markers such as "/*" and names with blanks need
// no quoting, and settles once the step has ended and its output is read.
// The step holds every rule: the output is replaced whole or not at all,
// and a failure keeps the previous output. stamp() removes nothing; it
// turns each failure into one shape (StampError): the step's status or
// the signal that ended it, the exit code a shell would report, the tool's
// report, and as message the step's own line saying what failed.

const { spawn } = require('node:child_process');
const { constants } = require('node:os');
const { binary, launchedEnvironment } = require('./binary.js');

const valueOptions = [
  ['input', '--template'],
  ['output', '--output'],
  ['opening', '--opening'],
  ['closing', '--closing'],
  ['anchor', '--anchor'],
];
// A string with half a surrogate pair has no UTF-8 form: it would reach
// the step as U+FFFD, another name or marker than the one given.
const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
const isStampError = Symbol('StampError');

class StampError extends Error {
  constructor(message, { status = null, signal = null, exitCode, report = '', code = undefined }) {
    super(message);
    this.name = 'StampError';
    Object.assign(this, { status, signal, exitCode, report, [isStampError]: true });
    if (code !== undefined) this.code = code;
  }

  // Options refused before anything runs are TypeErrors too.
  static [Symbol.hasInstance](value) {
    return value !== null && typeof value === 'object' && value[isStampError] === true;
  }
}

// Wrong options are the caller's mistake: a TypeError that is a StampError
// too, with the status the step gives refused arguments, 5.
function invalidOptions(message, code = 'ERR_INVALID_ARG_TYPE') {
  const error = new TypeError(`stamp(): ${message}`);
  Object.assign(error, { code, status: 5, signal: null, exitCode: 5, report: '', [isStampError]: true });
  return error;
}

// A text that can reach the step as it stands, or a refusal.
function checkedText(name, value) {
  if (loneSurrogate.test(value)) {
    throw invalidOptions(`${name} holds half a surrogate pair, which no file or text can hold`, 'ERR_INVALID_ARG_VALUE');
  }
  if (value.includes('\0')) throw invalidOptions(`${name} holds a zero byte, which no argument can hold`, 'ERR_INVALID_ARG_VALUE');
  return value;
}

function optionalValue(options, name) {
  try {
    return options[name] ?? undefined;
  } catch (error) {
    throw invalidOptions(`reading ${name} threw: ${error && error.message}`, 'ERR_INVALID_ARG_VALUE');
  }
}

// The step's arguments, or a refusal. Reading the options may run a getter
// that throws: that is refused too.
function stepArguments(options) {
  if (options === null || typeof options !== 'object') {
    throw invalidOptions('options must be an object with input, opening, closing, anchor and output');
  }
  const args = [];
  for (const [name, flag] of valueOptions) {
    let value;
    try {
      value = options[name];
    } catch (error) {
      throw invalidOptions(`reading ${name} threw: ${error && error.message}`, 'ERR_INVALID_ARG_VALUE');
    }
    if (typeof value !== 'string') throw invalidOptions(`${name} must be a string`);
    args.push(flag, checkedText(name, value));
  }
  let allowExtraMarkers;
  try {
    allowExtraMarkers = options.allowExtraMarkers ?? false;
  } catch (error) {
    throw invalidOptions(`reading allowExtraMarkers threw: ${error && error.message}`, 'ERR_INVALID_ARG_VALUE');
  }
  if (typeof allowExtraMarkers !== 'boolean') throw invalidOptions('allowExtraMarkers must be a boolean');
  if (allowExtraMarkers) args.push('--allow-extra-markers');
  // A map of lines: true lets the step tell the form by the output's
  // extension, a string names it; the step judges the rest.
  const mapLines = optionalValue(options, 'mapLines');
  if (mapLines !== undefined && typeof mapLines !== 'boolean' && typeof mapLines !== 'string') {
    throw invalidOptions('mapLines must be a boolean or a string ("c" or "js")');
  }
  if (mapLines === true) args.push('--map-lines');
  else if (typeof mapLines === 'string') args.push(`--map-lines=${checkedText('mapLines', mapLines)}`);
  for (const [name, flag] of [['mapName', '--map-name'], ['mapRoot', '--map-root']]) {
    const value = optionalValue(options, name);
    if (value === undefined) continue;
    if (typeof value !== 'string') throw invalidOptions(`${name} must be a string`);
    args.push(flag, checkedText(name, value));
  }
  return args;
}

// The step's environment: the caller's own env, as spawn() takes it, or
// this process's. SOURCE_DATE_EPOCH reaches the step through it unchanged.
function stepEnvironment(options) {
  let env;
  try {
    env = options.env;
  } catch (error) {
    throw invalidOptions(`reading env threw: ${error && error.message}`, 'ERR_INVALID_ARG_VALUE');
  }
  if (env === undefined) return launchedEnvironment();
  if (env === null || typeof env !== 'object') throw invalidOptions('env must be an object');
  return launchedEnvironment(env);
}

// The step's own line on standard error, or a line of ours when a program
// that is not the step said nothing of the kind.
function failureLine(errors, fallback) {
  const line = errors.split(/\r?\n/).find((text) => text.startsWith('corvane-stamp: '));
  return line ?? fallback;
}

/**
 * Stamps a template: resolves with { status: 0 } once the output is
 * replaced, or rejects with a StampError.
 */
function stamp(options) {
  return new Promise((resolve, reject) => {
    const args = stepArguments(options);
    const env = stepEnvironment(options);
    const files = `template ${args[1]}, output ${args[3]}`;
    let tool;
    try {
      tool = binary('corvane-stamp');
    } catch (error) {
      reject(new StampError(`${error.message} (${files})`, { exitCode: error.exitCode ?? 127 }));
      return;
    }
    let child;
    try {
      child = spawn(tool, args, { stdio: ['ignore', 'pipe', 'pipe'], windowsHide: true, env });
    } catch (error) {
      reject(new StampError(`corvane-stamp: cannot run ${tool}: ${error.message} (${files})`, { exitCode: 126, code: error.code }));
      return;
    }
    const output = [];
    const errors = [];
    child.stdout.on('data', (chunk) => output.push(chunk));
    child.stderr.on('data', (chunk) => errors.push(chunk));
    child.on('error', (error) => {
      const exitCode = error.code === 'ENOENT' ? 127 : 126;
      reject(new StampError(`corvane-stamp: cannot run ${tool}: ${error.message} (${files})`, { exitCode, code: error.code }));
    });
    child.on('close', (status, signal) => {
      const report = Buffer.concat(output).toString('utf8');
      const errorText = Buffer.concat(errors).toString('utf8');
      if (signal !== null) {
        const exitCode = 128 + (constants.signals[signal] || 0);
        reject(new StampError(`corvane-stamp was ended by ${signal} (${files})`, { signal, exitCode, report }));
        return;
      }
      if (status !== 0) {
        const message = failureLine(errorText, `corvane-stamp ended with status ${status} (${files})`);
        reject(new StampError(message, { status, exitCode: status, report }));
        return;
      }
      resolve({ status });
    });
  });
}

module.exports = { stamp, StampError };
