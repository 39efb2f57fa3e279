'use strict';
// Corvane from JavaScript: stamp() runs the same binary as the package's
// command, with no shell in between, so markers such as "/*" and names
// with blanks need no quoting, and settles once the tool has ended. Every
// failure rejects with one shape (StampError): the tool's status or the
// signal that ended it, the exit code a shell would report, the tool's
// report and a message that says what failed and with which files.

const fs = require('node:fs');
const { spawn } = require('node:child_process');
const { constants } = require('node:os');
const { binary } = require('./binary.js');

const argumentNames = ['input', 'opening', 'closing', 'anchor', 'output'];

// What each of the tool's failing statuses means.
const meanings = {
  1: 'the template could not be read',
  2: 'the output could not be opened for writing',
  3: 'the block holds no date anchor',
  4: 'the comment markers were not found: fewer than two fence lines',
  5: 'the markers or the anchor were refused',
  6: 'writing the output failed',
  7: 'memory ran out',
};
const tooManyMarkers = 'Too many comment markers found';
// A string with half a surrogate pair has no UTF-8 form: it would reach
// the tool as U+FFFD, another name or marker than the one given.
const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

class StampError extends Error {
  constructor(message, { status = null, signal = null, exitCode, report = '', code = undefined }) {
    super(message);
    this.name = 'StampError';
    this.status = status;
    this.signal = signal;
    this.exitCode = exitCode;
    this.report = report;
    if (code !== undefined) this.code = code;
  }
}

// Wrong options are the caller's mistake, refused before anything runs: a
// TypeError that has the StampError fields too, with the status the tool
// gives for refused arguments.
function invalidOptions(message) {
  const error = new TypeError(`stamp(): ${message}`);
  Object.assign(error, { code: 'ERR_INVALID_ARG_TYPE', status: 5, signal: null, exitCode: 5, report: '' });
  return error;
}

function readOptions(options) {
  if (options === null || typeof options !== 'object') {
    throw invalidOptions('options must be an object with input, opening, closing, anchor and output');
  }
  const args = argumentNames.map((name) => {
    const value = options[name];
    if (typeof value !== 'string') throw invalidOptions(`${name} must be a string`);
    if (loneSurrogate.test(value)) throw invalidOptions(`${name} holds half a surrogate pair, which no file or text can hold`);
    return value;
  });
  const allowExtraMarkers = options.allowExtraMarkers ?? false;
  if (typeof allowExtraMarkers !== 'boolean') throw invalidOptions('allowExtraMarkers must be a boolean');
  return { args, allowExtraMarkers };
}

// Status 5 is given before the echo: the report's first line is the
// reason, and the usage text follows it.
function reasonLine(report) {
  return report.split(/\r?\n/)[0];
}

// Removes an output that the tool left unstamped, but only its own name,
// and only a regular file: never a link, a device or a pipe.
function removeUnstamped(output) {
  try {
    if (fs.lstatSync(output).isFile()) fs.rmSync(output);
  } catch {
    // Already gone, or not ours to remove.
  }
}

/**
 * Stamps a template: resolves with { status: 0, report, warnings } where
 * report is the tool's console text, or rejects with a StampError.
 */
function stamp(options) {
  return new Promise((resolve, reject) => {
    const { args, allowExtraMarkers } = readOptions(options);
    const [input, , , , output] = args;
    const files = `template ${input}, output ${output}`;
    let tool;
    try {
      tool = binary();
    } catch (error) {
      reject(new StampError(`${error.message} (${files})`, { exitCode: error.exitCode ?? 127 }));
      return;
    }
    const child = spawn(tool, args, { stdio: ['ignore', 'pipe', 'inherit'], windowsHide: true });
    const chunks = [];
    child.stdout.on('data', (chunk) => chunks.push(chunk));
    child.on('error', (error) => {
      const exitCode = error.code === 'ENOENT' ? 127 : 126;
      reject(new StampError(`Corvane: cannot run ${tool}: ${error.message} (${files})`, { exitCode, code: error.code }));
    });
    child.on('close', (status, signal) => {
      const report = Buffer.concat(chunks).toString('utf8');
      if (signal !== null) {
        const exitCode = 128 + (constants.signals[signal] || 0);
        reject(new StampError(`Corvane was ended by ${signal} (${files})`, { signal, exitCode, report }));
        return;
      }
      if (status !== 0) {
        // After 3 and 4 the output is the template less its fences: live
        // code with no stamp. After 2 the output may be the template itself.
        if (status === 3 || status === 4) removeUnstamped(output);
        const meaning = meanings[status] ?? 'an unknown status';
        const detail = status === 5 ? `: ${reasonLine(report)}` : '';
        reject(new StampError(`Corvane ended with status ${status}, ${meaning}${detail} (${files})`, { status, exitCode: status, report }));
        return;
      }
      const warnings = report.split(/\r?\n/).filter((line) => line === tooManyMarkers);
      if (warnings.length > 0 && !allowExtraMarkers) {
        removeUnstamped(output);
        reject(
          new StampError(
            `Corvane found more fence lines than one block has, whose blocks would stay unstamped ` +
              `(allowExtraMarkers: true accepts them); the output was removed (${files})`,
            { status, exitCode: 1, report, code: 'ERR_CORVANE_EXTRA_MARKERS' },
          ),
        );
        return;
      }
      resolve({ status, report, warnings });
    });
  });
}

module.exports = { stamp, StampError };
