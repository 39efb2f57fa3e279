#!/usr/bin/env bash
# Installs the packed npm package (scripts/pack-npm.sh) into a fresh project
# with no network, as a user would, and checks that `npx --no-install
# Corvane` stamps the example (0), fails a template without its anchor (3),
# and passes `/*` and an argument with blanks intact; that `npx --no-install
# corvane-stamp` stamps, and keeps the previous output when it fails; that
# the install keeps one copy of each binary; and that stamp() works from
# CommonJS, an ES module and TypeScript, with no variable naming a binary
# (the one step that reaches the registry, for typescript).
# The carried Linux binaries are the release archives', which CI runs in an
# empty root; the one chosen for linux-arm64 is checked to be an aarch64
# program that runs under qemu-user.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tarball=$(ls "$root"/build-npm/corvane-*.tgz)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

echo "== npm install --offline into a fresh project"
mkdir "$work/app"
cd "$work/app"
npm init -y >/dev/null
npm install --offline --no-audit --no-fund -D "$tarball" >"$work/npm.log" 2>&1 || { cat "$work/npm.log"; fail "npm install failed"; }
unset CORVANE_BINARY CORVANE_STAMP_BINARY
for program in Corvane corvane-stamp; do
  file -L "node_modules/.bin/$program" | grep -q ELF || fail "the command $program is not the native binary"
done
# Each command is a copy of the binary the package carried for this
# machine, and what was carried for others is gone.
[ "$(ls node_modules/corvane/prebuilt)" = linux-x64 ] || fail "binaries for other platforms stay: $(ls node_modules/corvane/prebuilt)"
for program in Corvane corvane-stamp; do
  cmp -s "node_modules/corvane/bin/$program" "node_modules/corvane/prebuilt/linux-x64/$program" ||
    fail "the command $program is not the binary the package carried"
done
# A lost command, and one emptied in place, come back from what the
# package carried, and nothing else is left beside them.
rm node_modules/corvane/bin/corvane-stamp
: >node_modules/corvane/bin/Corvane
npm rebuild corvane >"$work/npm.log" 2>&1 || { cat "$work/npm.log"; fail "npm rebuild did not restore the lost command"; }
left=(node_modules/corvane/bin/*)
[ "${left[*]}" = "node_modules/corvane/bin/Corvane node_modules/corvane/bin/corvane-stamp" ] ||
  fail "npm rebuild left beside the commands: ${left[*]}"
for program in Corvane corvane-stamp; do
  cmp -s "node_modules/corvane/bin/$program" "node_modules/corvane/prebuilt/linux-x64/$program" ||
    fail "npm rebuild did not restore $program"
done
[ ! -e node_modules/corvane/build ] || fail "npm rebuild compiled what the package carried"
node_modules/.bin/corvane-stamp --version | grep -q "^corvane-stamp " || fail "the restored command does not run"
for page in Corvane corvane-stamp; do
  grep -q "^\.TH .* \"Corvane $(cat "$root/VERSION")\"" "node_modules/corvane/man/$page.1" ||
    fail "the package carries no manual page $page.1 of this version"
done
echo "installed package: $(du -sk node_modules/corvane | cut -f1) KiB"

cp "$root/examples/trial.js" trial.js
npx --no-install Corvane trial.js '/* TRIAL-BEGIN' 'TRIAL-END */' EXPIRY_DATE out.js >console.txt || fail "stamping gave status $?"
grep -Eq '^const TRIAL_EXPIRES_AT = [0-9]+000;' out.js || fail "out.js carries no stamp"
grep -qxF 'Comment markers: /* TRIAL-BEGIN and TRIAL-END */' console.txt || fail "the markers did not arrive intact"

sed 's/EXPIRY_DATE/0/' trial.js >broken.js
status=0
npx --no-install Corvane broken.js '/* TRIAL-BEGIN' 'TRIAL-END */' EXPIRY_DATE out.js >/dev/null || status=$?
[ "$status" -eq 3 ] || fail "a template without its anchor gave status $status, not 3"

printf '# begin trial\nx = expires at\n# end trial\n' >'with blanks.txt'
npx --no-install Corvane 'with blanks.txt' '# begin trial' '# end trial' 'expires at' 'out file.txt' >console.txt ||
  fail "arguments with blanks gave status $?"
grep -Eq '^x = [0-9]+000$' 'out file.txt' || fail "arguments with blanks did not arrive intact"
npx --no-install corvane-stamp --template trial.js --output step.js --opening '/* TRIAL-BEGIN' \
  --closing 'TRIAL-END */' --anchor EXPIRY_DATE >console.txt 2>&1 || fail "the step gave status $?"
[ ! -s console.txt ] || fail "the step is not quiet when it succeeds: $(cat console.txt)"
grep -Eq '^const TRIAL_EXPIRES_AT = [0-9]+000;' step.js || fail "step.js carries no stamp"
previous=$(cat step.js)
status=0
npx --no-install corvane-stamp --template broken.js --output step.js --opening '/* TRIAL-BEGIN' \
  --closing 'TRIAL-END */' --anchor EXPIRY_DATE >/dev/null 2>&1 || status=$?
[ "$status" -eq 3 ] || fail "the step on a template without its anchor gave status $status, not 3"
[ "$previous" = "$(cat step.js)" ] || fail "the failing step did not keep the previous output"
echo "== the JavaScript API from CommonJS, an ES module and TypeScript"
node -e "
  require('corvane').stamp({ input: 'trial.js', opening: '/* TRIAL-BEGIN', closing: 'TRIAL-END */', anchor: 'EXPIRY_DATE', output: 'api.js' })
    .then(({ status }) => process.exit(status));" || fail "stamp() from CommonJS gave status $?"
grep -Eq '^const TRIAL_EXPIRES_AT = [0-9]+000;' api.js || fail "api.js carries no stamp"
cat >api.mjs <<'JS'
import { stamp, StampError } from 'corvane';
try {
  await stamp({ input: 'broken.js', opening: '/* TRIAL-BEGIN', closing: 'TRIAL-END */', anchor: 'EXPIRY_DATE', output: 'api.js' });
} catch (error) {
  console.log(`${error instanceof StampError} ${error.status} ${error.message}`);
}
JS
expected="true 3 corvane-stamp: status 3, the block holds no date anchor; template broken.js, output api.js: the previous output was kept"
[ "$(node api.mjs)" = "$expected" ] || fail "stamp() from an ES module did not reject with status 3: $(node api.mjs)"
grep -Eq '^const TRIAL_EXPIRES_AT = [0-9]+000;' api.js || fail "stamp() did not keep the previous output"
# The examples of the READMEs, exactly as they show them: the project's
# CommonJS one, and npm/README.md's CommonJS and ES module ones, in that
# order the first js blocks that call stamp().
mkdir -p src
cp "$root/examples/npm/src/trial.js.in" src/trial.js.in
for readme in "$root/README.md" "$root/npm/README.md"; do
  kinds=(cjs mjs)
  [ "$readme" = "$root/README.md" ] && kinds=(cjs)
  for kind in "${kinds[@]}"; do
    rm -f src/trial.js
    awk -v want="$([ "$kind" = cjs ] && echo 1 || echo 2)" '
      /^```js$/ { inside = 1; text = ""; next }
      inside && /^```$/ { inside = 0; if (text ~ /stamp\(\{/ && ++found == want) { printf "%s", text; exit } next }
      inside { text = text $0 "\n" }' "$readme" >"readme-example.$kind"
    grep -q stamp "readme-example.$kind" || fail "no $kind example in $readme"
    node "readme-example.$kind" >/dev/null || fail "the $kind example of $readme fails"
    grep -Eq '^const trialExpiresAt = [0-9]+000;$' src/trial.js || fail "the $kind example of $readme stamped nothing"
  done
done
# The declarations, checked by the compiler a TypeScript build uses.
npm install --no-audit --no-fund --no-save typescript@5 >"$work/npm.log" 2>&1 || { cat "$work/npm.log"; fail "typescript could not be installed"; }
cat >api.ts <<'TS'
import { stamp, StampError } from 'corvane';
async function run(): Promise<number> {
  try {
    const { status } = await stamp({ input: 'a', opening: '/*', closing: '*/', anchor: 'A', output: 'b' });
    return status;
  } catch (error) {
    return (error as StampError).status ?? 128;
  }
}
run();
TS
npx --no-install tsc --noEmit --strict --module nodenext --moduleResolution nodenext api.ts ||
  fail "the TypeScript declarations do not check"
echo "import { stamp } from 'corvane'; stamp({ input: 'a' });" >missing.ts
refusal=$(npx --no-install tsc --noEmit --strict --module nodenext --moduleResolution nodenext missing.ts || true)
grep -q "missing the following properties from type .StampOptions." <<<"$refusal" ||
  fail "the TypeScript declarations accept a call without its arguments: $refusal"
# corvane/vite, the bundlers' plugin, from CommonJS, an ES module and
# TypeScript (examples/vite builds with it in the suite).
node -e "const corvane = require('corvane/vite'); if (corvane({ templates: [{ input: 'a.ts.in' }] }).name !== 'corvane') process.exit(1)" ||
  fail "corvane/vite from CommonJS is no plugin"
node --input-type=module -e "import corvane from 'corvane/vite'; if (corvane({ templates: [{ input: 'a.ts.in' }] }).name !== 'corvane') process.exit(1)" ||
  fail "corvane/vite from an ES module is no plugin"
cat >plugin.ts <<'TS'
import corvane from 'corvane/vite';
import { stamp } from 'corvane';
export const plugin = corvane({ templates: [{ input: 'src/trial.ts.in', opening: '/*', closing: '*/', anchor: 'A' }] });
stamp({ input: 'a.c.in', opening: '/*', closing: '*/', anchor: 'A', output: 'a.c', mapLines: true, mapRoot: '.' });
TS
# From CommonJS (this project's .ts) and from an ES module (.mts), each
# with its own declarations.
cp plugin.ts plugin.mts
npx --no-install tsc --noEmit --strict --module nodenext --moduleResolution nodenext plugin.ts plugin.mts ||
  fail "the plugin's TypeScript declarations do not check"
echo "import corvane from 'corvane/vite'; corvane({});" >no-templates.ts
refusal=$(npx --no-install tsc --noEmit --strict --module nodenext --moduleResolution nodenext no-templates.ts || true)
grep -q "templates" <<<"$refusal" || fail "the plugin's declarations accept a call without templates: $refusal"

echo "== npm install --offline --ignore-scripts: the Node launcher runs the tool"
mkdir "$work/scriptless"
cd "$work/scriptless"
npm init -y >/dev/null
npm install --offline --ignore-scripts --no-audit --no-fund -D "$tarball" >"$work/npm.log" 2>&1 || { cat "$work/npm.log"; fail "npm install failed"; }
head -c 2 node_modules/corvane/bin/Corvane | grep -q '#!' || fail "the launcher was replaced without scripts"
head -c 2 node_modules/corvane/bin/corvane-stamp | grep -q '#!' || fail "the step's launcher was replaced without scripts"
# Each machine gets its own binary: the one chosen for linux-arm64 is an
# aarch64 program that runs (under qemu-user here, when it is installed).
arm64=$(node -p "require('./node_modules/corvane/lib/binary.js').prebuiltBinary('linux', 'arm64')")
file "$arm64" | grep -q 'ARM aarch64' || fail "the binary chosen for linux-arm64 is not an arm64 one: $(file "$arm64")"
if command -v qemu-aarch64-static >/dev/null; then
  [ "$(qemu-aarch64-static "$arm64" --version)" = "$(node_modules/corvane/bin/Corvane --version)" ] ||
    fail "the linux-arm64 binary does not run"
fi
cp "$root/examples/trial.js" trial.js
npx --no-install Corvane trial.js '/* TRIAL-BEGIN' 'TRIAL-END */' EXPIRY_DATE out.js >console.txt || fail "the launcher gave status $?"
grep -Eq '^const TRIAL_EXPIRES_AT = [0-9]+000;' out.js || fail "out.js carries no stamp through the launcher"
grep -qxF 'Comment markers: /* TRIAL-BEGIN and TRIAL-END */' console.txt || fail "the markers did not arrive intact through the launcher"
status=0
npx --no-install Corvane "$work/app/broken.js" '/* TRIAL-BEGIN' 'TRIAL-END */' EXPIRY_DATE out.js >/dev/null || status=$?
[ "$status" -eq 3 ] || fail "through the launcher, a template without its anchor gave status $status, not 3"
npx --no-install corvane-stamp --template trial.js --output step.js --opening '/* TRIAL-BEGIN' \
  --closing 'TRIAL-END */' --anchor EXPIRY_DATE || fail "the step's launcher gave status $?"
grep -Eq '^const TRIAL_EXPIRES_AT = [0-9]+000;' step.js || fail "step.js carries no stamp through the launcher"
# A launcher named as the binary stops at once instead of starting itself.
status=0
CORVANE_STAMP_BINARY=node_modules/.bin/corvane-stamp timeout 60 node -e "
  require('corvane').stamp({ input: 'trial.js', opening: '/* TRIAL-BEGIN', closing: 'TRIAL-END */', anchor: 'EXPIRY_DATE', output: 'x.js' })
    .catch((error) => process.exit(error.exitCode));" || status=$?
[ "$status" -eq 126 ] || fail "stamp() with the launcher named as the step gave $status, not 126"
echo "npm package checked: $(basename "$tarball")"
