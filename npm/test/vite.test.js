'use strict';
// corvane/vite's hooks driven as a bundler drives them, on the real build
// step (CORVANE_STAMP_BINARY, or the one in build/), with no bundler
// installed: which imports name a stamped module, what it loads, and how
// a failed stamp fails the build. examples/vite runs it under Vite and
// Rollup themselves.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { temporaryFolder, standIn } = require('../support/scratch.js');

const packageDir = path.join(__dirname, '..');
const tool = process.env.CORVANE_STAMP_BINARY || path.join(packageDir, '..', 'build', 'corvane-stamp');
process.env.CORVANE_STAMP_BINARY = tool;
const corvane = require(path.join(packageDir, 'lib', 'vite.js'));
const skip = !fs.existsSync(tool) && `no tool at ${tool}`;

const template = "export const length = 'thirty days';\n/* TRIAL-BEGIN\nexport const expiresAt = EXPIRY_DATE;\nTRIAL-END */\n";
const fence = { opening: '/* TRIAL-BEGIN', closing: 'TRIAL-END */', anchor: 'EXPIRY_DATE' };

// A plugin set up in a project folder, as Vite sets it up, and the context
// its build hooks see.
function plugin(t, templates = [{ input: 'src/trial.ts.in', ...fence }]) {
  const root = temporaryFolder(t);
  fs.mkdirSync(path.join(root, 'src'));
  fs.writeFileSync(path.join(root, 'src', 'trial.ts.in'), template);
  const instance = corvane({ templates });
  instance.config({ root });
  instance.configResolved({ root });
  const watched = [];
  const context = {
    addWatchFile: (file) => watched.push(file),
    error: (error) => {
      throw error;
    },
  };
  return { root, instance, context, watched };
}

test('a configuration without templates, or a template not named .in, is refused', () => {
  for (const options of [undefined, {}, { templates: [] }, { templates: [{}] }, { templates: [{ input: 'src/trial.ts' }] }]) {
    assert.throws(() => corvane(options), (error) => error instanceof TypeError && /^corvane\/vite: /.test(error.message));
  }
});

test('imports of the template name without .in reach the stamped module, and nothing else does', { skip }, async (t) => {
  const { root, instance, context, watched } = plugin(t);
  const id = path.join(root, 'src', 'trial.ts');
  const main = path.join(root, 'src', 'main.ts');
  await instance.buildStart.call(context);
  assert.ok(watched.includes(path.join(root, 'src', 'trial.ts.in')), 'the template is watched');
  for (const [source, importer] of [['./trial.ts', main], ['./trial', main], ['/src/trial.ts', undefined], ['./trial.ts?import', main], [id, undefined]]) {
    assert.equal(instance.resolveId(source, importer), id, source);
  }
  for (const [source, importer] of [['./trial.ts.in', main], ['./other', main], ['trial', main], ['./trial', undefined]]) {
    assert.equal(instance.resolveId(source, importer), null, source);
  }
  assert.deepEqual(fs.readdirSync(path.join(root, 'src')), ['trial.ts.in'], 'nothing is written in src/');
});

test('the stamped module loads without its map line, with the map back to the template', { skip }, async (t) => {
  const { root, instance, context } = plugin(t);
  const saved = process.env.SOURCE_DATE_EPOCH;
  process.env.SOURCE_DATE_EPOCH = '4102444800';
  try {
    await instance.buildStart.call(context);
  } finally {
    if (saved === undefined) delete process.env.SOURCE_DATE_EPOCH;
    else process.env.SOURCE_DATE_EPOCH = saved;
  }
  const loaded = instance.load.call(context, path.join(root, 'src', 'trial.ts'));
  assert.equal(loaded.code, "export const length = 'thirty days';\nexport const expiresAt = 4105036800000;\n\n");
  assert.deepEqual(loaded.map.sources, ['trial.ts.in']);
  assert.deepEqual(loaded.map.sourcesContent, [template]);
  // The stamped line is the template's third, the stamp where the anchor was.
  assert.equal(loaded.map.mappings, 'AAAA;AAEA,yBAAyB,aAAW;AAEpC');
  assert.equal(instance.load.call(context, path.join(root, 'src', 'main.ts')), null);
});

test('a failed stamp fails the build with the step\'s line, its status and report', { skip }, async (t) => {
  const { root, instance, context } = plugin(t);
  fs.writeFileSync(path.join(root, 'src', 'trial.ts.in'), template.replace('EXPIRY_DATE', '0'));
  await assert.rejects(instance.buildStart.call(context), (error) => {
    assert.match(error.message, /^corvane-stamp: status 3, the block holds no date anchor; template .*trial\.ts\.in, output .*trial\.ts: no output was written$/);
    assert.equal(error.status, 3);
    assert.match(error.report, /No matching date anchor was found/);
    return true;
  });
});

test('the dev server stamps a template again when the rest of a save comes only after a failed stamp', { skip: skip || (process.platform === 'win32' && 'the stand-in step is a shell script') }, async (t) => {
  const { root, instance } = plugin(t);
  const templateFile = path.join(root, 'src', 'trial.ts.in');
  // The editor has emptied the template, and the watcher told of it; the
  // stamp fails and ends before the editor writes the text, of which no
  // watcher tells again.
  fs.writeFileSync(templateFile, '');
  const scratch = temporaryFolder(t);
  const failed = path.join(scratch, 'failed');
  const step = standIn(scratch, 'corvane-stamp', `
if [ ! -e "$FAILED" ]; then
  echo 'corvane-stamp: status 4, the comment markers were not found: fewer than two fence lines' >&2
  : >"$FAILED"
  exit 4
fi
exec "$REAL_STEP" "$@"`);
  let onChange;
  const sent = [];
  const server = {
    watcher: { add() {}, on: (event, handler) => { if (event === 'change') onChange = handler; } },
    moduleGraph: { getModuleById: () => null, invalidateModule() {} },
    ws: { send: (message) => sent.push(message) },
    config: { logger: { error: (message) => sent.push({ type: 'logged', message }) } },
  };
  instance.configureServer(server);
  const saved = process.env.CORVANE_STAMP_BINARY;
  Object.assign(process.env, { CORVANE_STAMP_BINARY: step, REAL_STEP: tool, FAILED: failed });
  try {
    const handled = onChange(templateFile);
    // The rest of the save, once the failed stamp is over.
    const deadline = Date.now() + 60000;
    while (!fs.existsSync(failed)) {
      assert.ok(Date.now() < deadline, 'the stand-in step never ran');
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    fs.writeFileSync(templateFile, template);
    await handled;
  } finally {
    for (const name of ['REAL_STEP', 'FAILED']) delete process.env[name];
    process.env.CORVANE_STAMP_BINARY = saved;
  }
  assert.deepEqual(sent, [{ type: 'full-reload' }]);
  assert.match(instance.load.call({ addWatchFile() {} }, path.join(root, 'src', 'trial.ts')).code, /^export const expiresAt = [0-9]+000;$/m);
});

test('a template an editor was still writing when the stamp read it is stamped again once it holds still', { skip: skip || (process.platform === 'win32' && 'the stand-in step is a shell script') }, async (t) => {
  const { root, instance, context } = plugin(t);
  const templateFile = path.join(root, 'src', 'trial.ts.in');
  // The editor has emptied the template; while the first stamp reads it,
  // it writes the text. That stamp finds no block; the next runs the step.
  fs.writeFileSync(templateFile, '');
  const step = standIn(temporaryFolder(t), 'corvane-stamp', `
if [ ! -e "$0.first" ]; then
  : >"$0.first"
  printf '%s' "$FULL_TEMPLATE" >"$TEMPLATE_FILE"
  echo 'corvane-stamp: status 4, the comment markers were not found: fewer than two fence lines' >&2
  exit 4
fi
exec "$REAL_STEP" "$@"`);
  const saved = { ...process.env };
  Object.assign(process.env, { CORVANE_STAMP_BINARY: step, REAL_STEP: tool, FULL_TEMPLATE: template, TEMPLATE_FILE: templateFile });
  try {
    await instance.buildStart.call(context);
  } finally {
    for (const name of ['REAL_STEP', 'FULL_TEMPLATE', 'TEMPLATE_FILE']) delete process.env[name];
    process.env.CORVANE_STAMP_BINARY = saved.CORVANE_STAMP_BINARY;
  }
  assert.match(instance.load.call(context, path.join(root, 'src', 'trial.ts')).code, /^export const expiresAt = [0-9]+000;$/m);
});
