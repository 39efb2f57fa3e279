'use strict';
// corvane/vite: a Vite and Rollup plugin that stamps templates through the
// build step corvane-stamp as the bundle is built, and hands each stamped
// module to the bundle with its line map. The step holds every rule of the
// stamp; the plugin runs it at each build start and again whenever a
// template changes, and fails the build with the step's own line.
//
// A template src/trial.ts.in is imported as ./trial.ts (or ./trial): the
// name without ".in", whose extension Vite's TypeScript and JSX transforms
// know. Its stamped copy is written outside the sources, by default under
// node_modules/.corvane/ (src/trial.ts.in as node_modules/.corvane/src/trial.ts),
// where editors find its types through tsconfig's rootDirs.

const fs = require('node:fs');
const path = require('node:path');
const { stamp, StampError } = require('./index.js');

const mapLinePattern = /(\r?\n)\/\/# sourceMappingURL=data:application\/json;base64,([A-Za-z0-9+/=]*)\r?\n$/;

// How often a template that keeps changing is stamped before the last
// stamp's outcome stands.
const maxStamps = 5;
// How long a watched template that failed to stamp, and held still through
// the stamp, is watched for the rest of an editor's save, and how often.
const settleMs = 1000;
const settlePollMs = 20;

// What a template's change shows: its identity, size and time, or that it
// is missing.
function stateOf(file) {
  try {
    const { dev, ino, size, mtimeNs, ctimeNs } = fs.statSync(file, { bigint: true });
    return `${dev}:${ino}:${size}:${mtimeNs}:${ctimeNs}`;
  } catch {
    return 'missing';
  }
}

// Whether the file's state moves away from `state` within settleMs.
async function changesSoon(file, state) {
  for (let waited = 0; waited < settleMs; waited += settlePollMs) {
    await new Promise((resolve) => setTimeout(resolve, settlePollMs));
    if (stateOf(file) !== state) return true;
  }
  return false;
}

function configError(message) {
  return new TypeError(`corvane/vite: ${message}`);
}

// The templates as given, each checked for what the plugin itself needs:
// the step refuses everything else when it runs.
function checkedTemplates(options) {
  if (options === null || typeof options !== 'object' || !Array.isArray(options.templates) || options.templates.length === 0) {
    throw configError('give the templates: corvane({ templates: [{ input, opening, closing, anchor }] })');
  }
  return options.templates.map((template, index) => {
    if (template === null || typeof template !== 'object' || typeof template.input !== 'string') {
      throw configError(`templates[${index}] needs input, the template's name`);
    }
    if (!template.input.endsWith('.in')) {
      throw configError(`${template.input} must end in .in: the module is imported by the name without it`);
    }
    return template;
  });
}

// The step's line, with its status, as the build's error.
function buildError(error, template) {
  if (error instanceof StampError) {
    const failure = new Error(error.message);
    // The step's line says all: no stack of the plugin's own under it.
    failure.stack = `${failure.name}: ${failure.message}`;
    Object.assign(failure, { status: error.status, exitCode: error.exitCode, report: error.report, id: template });
    return failure;
  }
  return error;
}

/** The plugin: corvane({ templates: [{ input, opening, closing, anchor }], copies }). */
function corvane(options) {
  const templates = checkedTemplates(options);
  let root = process.cwd();
  const copies = options.copies ?? null;
  if (copies !== null && typeof copies !== 'string') throw configError('copies must be a folder\'s name');
  // The module's id (the template's absolute name without ".in") to its
  // template, copy and stamp options.
  let modules = new Map();

  function prepare() {
    const copiesFolder = path.resolve(root, copies ?? path.join('node_modules', '.corvane'));
    modules = new Map();
    for (const template of templates) {
      const input = path.resolve(root, template.input);
      const id = input.slice(0, -'.in'.length);
      const relative = path.relative(root, id);
      // A template outside the project keeps its copy inside the copies'
      // folder all the same.
      const below = relative.split(path.sep).map((part) => (part === '..' ? '_' : part));
      modules.set(id, { ...template, input, copy: path.join(copiesFolder, ...below) });
    }
  }

  // Stamps one template. A watcher may tell of a change while an editor is
  // still writing the file (a truncated template reads as no block at
  // all), and tells of it once: a template that changed while it was being
  // stamped is stamped again, until it held still through a whole stamp.
  // When a watcher told of the change (`settle`), a failed stamp also waits
  // a moment for the rest of the save, which a loaded machine may hold back
  // until the stamp is over, and stamps again if it comes.
  async function stampModule(entry, { settle = false } = {}) {
    fs.mkdirSync(path.dirname(entry.copy), { recursive: true });
    for (let tries = 1; ; ++tries) {
      const before = stateOf(entry.input);
      try {
        await stamp({
          input: entry.input,
          output: entry.copy,
          opening: entry.opening,
          closing: entry.closing,
          anchor: entry.anchor,
          allowExtraMarkers: entry.allowExtraMarkers ?? false,
          mapLines: true,
          // The map's source, relative to the module's own folder.
          mapName: path.basename(entry.input),
        });
      } catch (error) {
        if (tries < maxStamps &&
            (stateOf(entry.input) !== before || (settle && (await changesSoon(entry.input, before)))))
          continue;
        throw error;
      }
      if (tries >= maxStamps || stateOf(entry.input) === before) return;
    }
  }

  async function stampAll(settle) {
    for (const entry of modules.values()) {
      try {
        await stampModule(entry, { settle });
      } catch (error) {
        throw buildError(error, entry.input);
      }
    }
  }

  // The module an import names: the template's name without ".in", with
  // or without its extension, relative to the importer or to the root.
  function moduleOf(source, importer) {
    const name = source.split('?')[0];
    let candidate;
    if (name.startsWith('.')) {
      if (!importer) return null;
      candidate = path.resolve(path.dirname(importer.split('?')[0]), name);
    } else if (path.isAbsolute(name)) {
      candidate = modules.has(path.resolve(name)) ? path.resolve(name) : path.join(root, name);
    } else {
      return null;
    }
    if (modules.has(candidate)) return candidate;
    for (const id of modules.keys()) {
      if (id.slice(0, -path.extname(id).length) === candidate) return id;
    }
    return null;
  }

  return {
    name: 'corvane',
    enforce: 'pre',

    // Vite's scan for dependencies to bundle ahead reads the files an
    // import leads to by itself: a stamped module, which stands in no
    // file, is no dependency of that kind, and the scan leaves it out.
    config(config) {
      root = path.resolve(config.root ?? process.cwd());
      prepare();
      const leaveOut = {
        name: 'corvane:scan',
        resolveId(source, importer) {
          const id = moduleOf(source, importer);
          return id ? { id, external: true } : null;
        },
      };
      return { optimizeDeps: { rolldownOptions: { plugins: [leaveOut] } } };
    },

    configResolved(config) {
      root = config.root;
      prepare();
    },

    options() {
      if (modules.size === 0) prepare();
      return null;
    },

    // Each build, and each rebuild of Rollup's and Vite's watch modes,
    // which a changed template starts, stamps every template first.
    async buildStart() {
      if (modules.size === 0) prepare();
      for (const entry of modules.values()) this.addWatchFile(entry.input);
      try {
        // A rebuild in watch mode is started by a change a watcher told of.
        await stampAll(Boolean(this.meta?.watchMode));
      } catch (error) {
        this.error(error);
      }
    },

    resolveId(source, importer) {
      return moduleOf(source, importer);
    },

    load(id) {
      const entry = modules.get(id.split('?')[0]);
      if (!entry) return null;
      this.addWatchFile(entry.input);
      const text = fs.readFileSync(entry.copy, 'utf8');
      const found = mapLinePattern.exec(text);
      if (!found) return text;
      const map = JSON.parse(Buffer.from(found[2], 'base64').toString('utf8'));
      map.sourcesContent = [fs.readFileSync(entry.input, 'utf8')];
      return { code: text.slice(0, found.index + found[1].length), map };
    },

    // The dev server: a changed template is stamped again, its module
    // invalidated and the page reloaded; a failure shows the step's line.
    configureServer(server) {
      server.watcher.add([...modules.values()].map((entry) => entry.input));
      server.watcher.on('change', async (file) => {
        const found = [...modules.entries()].find(([, entry]) => entry.input === path.resolve(file));
        if (!found) return;
        const [id, entry] = found;
        try {
          await stampModule(entry, { settle: true });
        } catch (error) {
          const failure = buildError(error, entry.input);
          server.config.logger.error(failure.message);
          server.ws.send({ type: 'error', err: { message: failure.message, stack: '', id: entry.input } });
          return;
        }
        const module = server.moduleGraph.getModuleById(id);
        if (module) server.moduleGraph.invalidateModule(module);
        server.ws.send({ type: 'full-reload' });
      });
    },

    handleHotUpdate({ file }) {
      // configureServer's watcher does the work for templates.
      if ([...modules.values()].some((entry) => entry.input === path.resolve(file))) return [];
      return undefined;
    },
  };
}

module.exports = corvane;
module.exports.default = corvane;
module.exports.corvane = corvane;
