'use strict';
// What the package's tests share: a scratch folder removed after the test,
// and stand-in programs written as shell scripts. Kept outside test/, where
// node --test would run it as a test file of its own; not in the package.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

function temporaryFolder(t, prefix = 'corvane-test-') {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

// A shell script at the given path, its folder made first.
function script(file, body, mode = 0o755) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, `#!/bin/sh\n${body}\n`, { mode });
  return file;
}

function standIn(folder, name, body, mode = 0o755) {
  return script(path.join(folder, name), body, mode);
}

module.exports = { temporaryFolder, script, standIn };
