'use strict';
// Corvane from JavaScript: stamp() runs the same binary as the package's
// command, with no shell in between, so markers such as "/*" and names
// with blanks need no quoting, and settles once the tool has ended.

const { spawn } = require('node:child_process');
const { constants } = require('node:os');
const { binary } = require('./binary.js');

const argumentNames = ['input', 'opening', 'closing', 'anchor', 'output'];

function lastLine(text) {
  const lines = text.split(/\r?\n/).filter((line) => line !== '');
  return lines.length > 0 ? lines[lines.length - 1] : '';
}

/**
 * Stamps a template: resolves with { status: 0, report } where report is
 * the tool's console text, or rejects with an Error whose status (1 to 7,
 * or null when a signal ended the tool) and report are set.
 */
function stamp(options) {
  return new Promise((resolve, reject) => {
    const args = [];
    for (const name of argumentNames) {
      const value = options == null ? undefined : options[name];
      if (typeof value !== 'string') {
        reject(new TypeError(`stamp(): ${name} must be a string`));
        return;
      }
      args.push(value);
    }
    let tool;
    try {
      tool = binary();
    } catch (error) {
      reject(error);
      return;
    }
    const child = spawn(tool, args, { stdio: ['ignore', 'pipe', 'inherit'], windowsHide: true });
    const chunks = [];
    child.stdout.on('data', (chunk) => chunks.push(chunk));
    child.on('error', (error) => reject(error));
    child.on('close', (status, signal) => {
      const report = Buffer.concat(chunks).toString('utf8');
      if (status === 0) {
        resolve({ status, report });
        return;
      }
      const ending = signal === null ? `status ${status}` : `signal ${signal}`;
      const error = new Error(`Corvane ended with ${ending}: ${lastLine(report)}`);
      error.status = status;
      error.signal = signal;
      error.report = report;
      error.exitCode = status === null ? 128 + (constants.signals[signal] || 0) : status;
      reject(error);
    });
  });
}

module.exports = { stamp };
