// What readers of a source map make of a copy stamped with --map-lines=js:
// the map read by the source-map library takes every line of the copy, and
// every piece after a cut or the stamp, to the template's line and column;
// node --enable-source-maps names the template's line of a throw, after
// lines that hold U+2028, U+2029 or a lone carriage return too; the map's
// source names the template as a URL a reader resolves, for a name with a
// blank, "#", "%" or a colon, and through a link to the output.
// Usage: node source_maps.mjs STEP [SEED]; exits 77 when node itself is all
// it has and the library is not installed (npm ci --prefix tests/readers).
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const step = process.argv[2];
const seed = Number(process.argv[3] ?? process.env.CORVANE_PROPERTY_SEED ?? Date.now() % 1e9);
const work = mkdtempSync(join(tmpdir(), 'corvane-maps-'));
let failures = 0;
const fail = (what) => {
    failures += 1;
    console.error(`FAIL: ${what}`);
};
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

let SourceMapConsumer = null;
try {
    ({ SourceMapConsumer } = createRequire(import.meta.url)('source-map'));
} catch {
    console.log('the source-map library is not installed here ' +
                '(npm ci --prefix tests/readers): its check is left out');
}

// A small generator that a seed replays.
let state = seed >>> 0 || 1;
const pick = (count) => {
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return state % count;
};

const stamp = (template, output, ...options) => {
    const run = spawnSync(step, ['--template', template, '--output', output, '--opening',
        '/* TRIAL-BEGIN', '--closing', 'TRIAL-END */', '--anchor', 'EXPIRY', '--map-lines',
        ...options], { cwd: work, env: { ...process.env, SOURCE_DATE_EPOCH: '4102444800' } });
    if (run.status !== 0)
        fail(`the step gave ${run.status} for ${template}: ${run.stdout}${run.stderr}`);
    return readFileSync(join(work, output), 'utf8');
};
const stampText = '4105036800000';

// The copy's lines as JavaScript counts them, and its map.
const prefix = '//# sourceMappingURL=data:application/json;base64,';
const mapOf = (copy) => {
    const at = copy.lastIndexOf(prefix);
    const map = JSON.parse(Buffer.from(copy.slice(at + prefix.length), 'base64').toString('utf8'));
    return { lines: copy.slice(0, at).split(/\r\n|[\n\r\u2028\u2029]/).slice(0, -1), map };
};

// Each segment, from its column to the next segment's, is the template's
// text where the map says, or the stamp where the template has the anchor.
const pieces = ['/*', '*/', 'EXPIRY', 'x', ' ', 'ab', '\r', 'é', '😀', '\u2028', '\u2029',
    '/* TRIAL-BEGIN', 'TRIAL-END */'];
if (SourceMapConsumer) {
    for (let index = 0; index < 120; index += 1) {
        const lines = [];
        for (let line = pick(10); line > 0; line -= 1) {
            let text = '';
            for (let count = pick(5); count > 0; count -= 1)
                text += pieces[pick(pieces.length)];
            lines.push(text);
        }
        const at = pick(lines.length + 1);
        lines.splice(at, 0, '/* TRIAL-BEGIN', `const e = EXPIRY;${lines[at] ?? ''}`, 'TRIAL-END */');
        const template = `${lines.join('\n')}\n`;
        writeFileSync(join(work, 't.js.in'), template);
        const run = spawnSync(step, ['--template', 't.js.in', '--output', 't.js', '--opening',
            '/* TRIAL-BEGIN', '--closing', 'TRIAL-END */', '--anchor', 'EXPIRY', '--map-lines',
            '--allow-extra-markers'], { cwd: work, env: { ...process.env, SOURCE_DATE_EPOCH: '4102444800' } });
        if (run.status !== 0)
            continue; // markers the pieces made up; the step's own tests hold those
        const copy = mapOf(readFileSync(join(work, 't.js'), 'utf8'));
        const read = template.split('\n');
        const segments = copy.lines.map(() => []);
        const consumer = await new SourceMapConsumer(copy.map);
        consumer.eachMapping((m) => segments[m.generatedLine - 1]?.push(m));
        consumer.destroy();
        copy.lines.forEach((line, number) => {
            const found = segments[number];
            if (found.length === 0 || found[0].generatedColumn !== 0)
                return fail(`seed ${seed}, template ${JSON.stringify(template)}: ` +
                            `line ${number + 1} of the copy is not mapped from its start`);
            found.forEach((m, s) => {
                const piece = line.slice(m.generatedColumn, found[s + 1]?.generatedColumn ?? line.length);
                const original = read[m.originalLine - 1] ?? '';
                const there = original.slice(m.originalColumn, m.originalColumn + piece.length);
                const stamped = piece === stampText && original.startsWith('EXPIRY', m.originalColumn);
                if (there !== piece && !stamped)
                    fail(`seed ${seed}, template ${JSON.stringify(template)}: line ${number + 1}` +
                         ` of the copy, ${JSON.stringify(piece)} maps to ` +
                         `${m.originalLine}:${m.originalColumn}, ${JSON.stringify(there)}`);
            });
        });
    }
    console.log('the source-map library takes every piece of 120 copies to the template');
}

// node names the template's line of a throw, whatever ends lines before it:
// one node, started once, loads each copy and reads the stack it throws.
const fillers = [
    (i) => `const s${i} = "a\u2028b";`,
    (i) => `const t${i} = 'é😀\u2029';`,
    () => '/* a\rb */',
    () => '/* c\u2028d\u2029e */',
    (i) => `let v${i} = 1;\r`,
    () => '// plain',
];
const throws = [];
for (let index = 0; index < 40; index += 1) {
    const lines = [];
    for (let i = pick(12); i > 0; i -= 1)
        lines.push(fillers[pick(fillers.length)](lines.length));
    lines.splice(pick(lines.length + 1), 0, '/* TRIAL-BEGIN', 'const e = EXPIRY;', 'TRIAL-END */');
    const throwAt = pick(lines.length + 1);
    lines.splice(throwAt, 0, `throw new Error("at ${throwAt + 1}");`);
    writeFileSync(join(work, `n${index}.js.in`), `${lines.join('\n')}\n`);
    stamp(`n${index}.js.in`, `n${index}.js`);
    throws.push({ copy: join(work, `n${index}.js`), line: throwAt + 1, text: lines.join('\n') });
}
const loader = `for (const copy of ${JSON.stringify(throws.map((t) => t.copy))}) {
    try { require(copy); console.log('no throw'); } catch (e) { console.log(e.stack.split('\\n')[1]); } }`;
const stacks = `${spawnSync(process.execPath, ['--enable-source-maps', '-e', loader]).stdout}`.split('\n');
throws.forEach(({ line, text }, index) => {
    if (!stacks[index]?.includes(`n${index}.js.in:${line}:`))
        fail(`seed ${seed}, node names ${stacks[index]}, not n${index}.js.in:${line}, for ` +
             `${JSON.stringify(text)}`);
});
console.log(`node --enable-source-maps names the template's line of ${throws.length} throws`);

// The source names the template as a URL, whatever its name holds.
mkdirSync(join(work, 'build'));
for (const [name, source] of [['a b#1 100%.js.in', '../a%20b%231%20100%25.js.in'],
    ['a:b.js.in', '../a:b.js.in'], ['build/c:d.js.in', './c:d.js.in']]) {
    writeFileSync(join(work, name), 'const a = 1;\n/* TRIAL-BEGIN\nconst e = EXPIRY;\nTRIAL-END */\nthrow new Error("x");\n');
    const copy = mapOf(stamp(name, 'build/out.js'));
    if (copy.map.sources[0] !== source)
        fail(`the source of ${name} is ${copy.map.sources[0]}, not ${source}`);
    const run = spawnSync(process.execPath, ['--enable-source-maps', join(work, 'build/out.js')]);
    if (!`${run.stderr}`.includes(`${name}:5:`))
        fail(`node does not name ${name}:5: ${run.stderr}`);
}
// A name asked for, with a control byte, still makes a map JSON reads.
{
    const copy = mapOf(stamp('a:b.js.in', 'build/out.js', '--map-name', 'a\u0001"b'));
    if (copy.map.sources[0] !== 'a\u0001"b')
        fail(`--map-name gave the source ${JSON.stringify(copy.map.sources[0])}`);
}
// Through a link, the source is relative to the folder the output is in.
if (process.platform !== 'win32') {
    mkdirSync(join(work, 'dist'));
    symlinkSync('dist/real.js', join(work, 'link.js'));
    const copy = mapOf(stamp('a:b.js.in', 'link.js'));
    if (copy.map.sources[0] !== '../a:b.js.in')
        fail(`through a link the source is ${copy.map.sources[0]}, not ../a:b.js.in`);
}
console.log('the source names the template as a URL, through a link too');

if (failures > 0) {
    console.error(`${failures} failed; CORVANE_PROPERTY_SEED=${seed} replays them`);
    process.exit(1);
}
process.exit(SourceMapConsumer ? 0 : 77);
