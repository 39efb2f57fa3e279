#!/usr/bin/env bash
# Checks corvane/vite the way a Vite or Rollup user runs it, on a copy of
# examples/vite with the Vite, Rollup and TypeScript that its lockfile pins
# (installed by `npm ci --ignore-scripts --prefix examples/vite`, which
# needs the npm registry) and the package's own plugin beside the given
# step: vite build and rollup -c stamp, a failed stamp fails the build with
# the step's line, two builds with one SOURCE_DATE_EPOCH give the same
# dist/, nothing appears in src/, editors get the module's types, and
# vite build --watch, rollup --watch and the dev server stamp again when
# the template changes. Without the pinned packages it says so and exits
# 77, which ctest counts as skipped.
# Usage: scripts/check-vite.sh STEP
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
step=$(realpath "$1")
installed=$root/examples/vite/node_modules
for package in vite rollup typescript corvane; do
  if [ ! -e "$installed/$package/package.json" ]; then
    echo "Vite, Rollup and TypeScript are not installed for examples/vite: skipped."
    echo "To run this check: npm ci --ignore-scripts --prefix examples/vite (needs the npm registry)"
    exit 77
  fi
done

work=$(mktemp -d)
watcher=""
cleanup() {
  if [ -n "$watcher" ]; then kill -- "-$watcher" 2>/dev/null || true; wait "$watcher" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
app=$work/app
mkdir "$app"
(cd "$root/examples/vite" && tar --exclude=./node_modules --exclude=./dist --exclude=./dist-rollup -cf - .) | tar -xf - -C "$app"
# The installed packages, each by its real place; the copies and Vite's
# cache are the app's own.
mkdir "$app/node_modules"
for entry in "$installed"/* "$installed"/.bin; do
  ln -s "$(realpath "$entry")" "$app/node_modules/$(basename "$entry")"
done
export CORVANE_STAMP_BINARY=$step
# No colours: under CI=true Vite colours its output, the dev server's port
# in the middle of its address included.
export NO_COLOR=1
unset FORCE_COLOR
cd "$app"
sources_before=$(find src | sort)
template=src/trial.ts.in
original=$(cat "$template")
# How long a watcher may take to show a change: generous, for a slow machine.
patience=180

echo "== vite build stamps through the plugin, and two builds with one SOURCE_DATE_EPOCH give one dist/"
SOURCE_DATE_EPOCH=4102444800 npx --no-install vite build >"$work/build.log" 2>&1 || fail "vite build failed: $(cat "$work/build.log")"
! grep -rq --exclude='*.map' 'EXPIRY_DATE\|TRIAL-BEGIN' dist || fail "dist/ holds an unstamped block"
bundle=$(find dist/assets -name '*.js')
grep -q '41050368e5' "$bundle" || fail "the bundle does not carry SOURCE_DATE_EPOCH's stamp: $(cat "$bundle")"
node -e '
  const map = JSON.parse(require("fs").readFileSync(process.argv[1] + ".map", "utf8"));
  const at = map.sources.indexOf("../../src/trial.ts.in");
  if (at < 0) throw new Error("the bundle'\''s map does not name src/trial.ts.in: " + map.sources);
  if (!map.sourcesContent[at].includes("EXPIRY_DATE")) throw new Error("the map does not carry the template");
' "$bundle" || fail "the bundle's source map does not lead back to the template"
cp -r dist "$work/first-dist"
wait_for_next_second
SOURCE_DATE_EPOCH=4102444800 npx --no-install vite build >"$work/build.log" 2>&1 || fail "the second vite build failed"
diff -r "$work/first-dist" dist || fail "two vite builds with one SOURCE_DATE_EPOCH differ"
[ "$(find src | sort)" = "$sources_before" ] || fail "the build wrote into src/: $(find src | sort)"
[ -f node_modules/.corvane/src/trial.ts ] || fail "no stamped copy in node_modules/.corvane"

echo "== the README's vite.config.js, as written, builds the app"
cp vite.config.js "$work/vite.config.js"
# shellcheck disable=SC2016 # $ ends a sed address here, not a variable.
sed -n '/^### Vite and Rollup$/,/^### npm/p' "$root/README.md" | sed -n '/^```js$/,/^```$/p' | sed '1d;$d' >vite.config.js
grep -q 'corvane/vite' vite.config.js || fail "no vite.config.js in the README's Vite and Rollup section"
npx --no-install vite build --outDir "$work/readme-dist" >"$work/build.log" 2>&1 ||
  fail "the README's vite.config.js does not build: $(cat "$work/build.log")"
grep -rq --include='*.js' 'thirty days' "$work/readme-dist" || fail "the README's configuration built no stamped module"
cp "$work/vite.config.js" vite.config.js

echo "== editors get the module's types through rootDirs"
npx --no-install tsc -p . >"$work/tsc.log" 2>&1 || fail "tsc does not find the stamped module's types: $(cat "$work/tsc.log")"
printf 'const wrong: string = 0 as unknown as typeof import("./trial").trialExpiresAt;\n' >src/wrong.ts
! npx --no-install tsc -p . >"$work/tsc.log" 2>&1 || fail "tsc accepts a number as a string: the types are not the module's"
grep -q 'src/wrong.ts' "$work/tsc.log" || fail "tsc did not name the wrong use: $(cat "$work/tsc.log")"
rm src/wrong.ts

echo "== a failed stamp fails the build with the step's line and status"
expect_failure() { # WHAT LINE
  if npx --no-install vite build >"$work/build.log" 2>&1; then
    fail "vite build succeeds with $1"
  fi
  grep -qF "$2" "$work/build.log" || fail "vite build with $1 does not say: $2: $(cat "$work/build.log")"
}
sed -i 's/EXPIRY_DATE/0/' "$template"
expect_failure "no anchor" "corvane-stamp: status 3, the block holds no date anchor; template $app/$template"
printf '%s\n/* TRIAL-BEGIN\nexport const second = 1;\nTRIAL-END */\n' "$original" >"$template"
expect_failure "extra fence lines" "corvane-stamp: status 8, the template has more fence lines than one block"
mv "$template" "$work/moved"
expect_failure "no template" "corvane-stamp: status 1, the template could not be read"
mv "$work/moved" "$template"
printf '%s\n' "$original" >"$template"

echo "== Rollup: rollup -c stamps the library"
SOURCE_DATE_EPOCH=4102444800 npx --no-install rollup -c >"$work/rollup.log" 2>&1 || fail "rollup -c failed: $(cat "$work/rollup.log")"
grep -qx 'const trialExpiresAt = 4105036800000;' dist-rollup/library.js || fail "rollup's bundle is not stamped: $(cat dist-rollup/library.js)"
grep -q '"../src/trial.js.in"' dist-rollup/library.js.map || fail "rollup's map does not name the template: $(cat dist-rollup/library.js.map)"

# Waits, up to the deadline, until the command succeeds.
wait_until() { # WHAT COMMAND...
  local what=$1
  shift
  local deadline=$((SECONDS + patience))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || fail "waited $patience s for $what${watcher:+; the watcher said: $(tail -20 "$work/watch.log")}"
    [ -z "$watcher" ] || kill -0 "$watcher" 2>/dev/null || fail "the watcher ended while waiting for $what: $(cat "$work/watch.log")"
    sleep 0.2
  done
}
# Runs a watcher in the background, in a process group of its own, until
# stop_watcher ends the whole group: npx and the bundler it starts.
start_watcher() {
  setsid "$@" >"$work/watch.log" 2>&1 &
  watcher=$!
}
stop_watcher() {
  kill -- "-$watcher"
  wait "$watcher" 2>/dev/null || true
  local group=$watcher
  watcher=""
  wait_until "the watcher's processes to end" eval "! pgrep -g $group"
}
changed_template() { printf '%s\n' "${original//thirty days/a month}"; }

echo "== vite build --watch stamps again when the template changes"
rm -rf dist node_modules/.corvane
start_watcher npx --no-install vite build --watch
# The bundles' maps carry the template itself: only the code counts.
wait_until "the first watched build" grep -rq --include='*.js' 'thirty days' dist/assets
changed_template >"$template"
wait_until "the watched rebuild after the template changed" grep -rq --include='*.js' 'a month' dist/assets
stop_watcher
printf '%s\n' "$original" >"$template"

echo "== rollup --watch stamps again when the template changes"
rm -rf dist-rollup
start_watcher npx --no-install rollup -c --watch
wait_until "rollup's first watched build" grep -q 'trialExpiresAt = [0-9]' dist-rollup/library.js
sed -i 's/^export const trialExpiresAt = EXPIRY_DATE;$/export const trialExpiresAt = EXPIRY_DATE; \/\/ changed/' src/trial.js.in
wait_until "rollup's rebuild after the template changed" grep -q 'changed' dist-rollup/library.js
grep -Eq '^const trialExpiresAt = [0-9]+000; // changed$' dist-rollup/library.js || fail "rollup's rebuild is not stamped: $(cat dist-rollup/library.js)"
stop_watcher

echo "== the dev server serves the stamped module and stamps again when the template changes"
# No copy left from the watchers above: the server stamps its own.
rm -rf node_modules/.corvane
start_watcher npx --no-install vite --port 0 --host 127.0.0.1
# The address, any colour left out all the same.
address_shown() {
  local shown
  shown=$(sed 's/\x1b\[[0-9;]*m//g' "$work/watch.log")
  grep -Eo -m 1 'http://127\.0\.0\.1:[0-9]+/' <<<"$shown"
}
wait_until "the dev server's address" address_shown
address=$(address_shown)
[ -n "$address" ] || fail "no address in the dev server's output: $(cat "$work/watch.log")"
# Whether the served module's code, its inline map (which carries the
# template itself) left out, holds the text.
served() {
  node -e 'fetch(process.argv[1]).then((r) => r.text()).then((t) => { if (!t.split("\n//# sourceMappingURL=")[0].includes(process.argv[2])) process.exit(1); })' \
    "${address}src/trial.ts" "$1"
}
wait_until "the served module" served 'thirty days'
served 'trialExpiresAt = ' || fail "the served module is not stamped"
printf '%s\n' "${original//thirty days/a fortnight}" >"$template"
wait_until "the served module after the template changed" served 'a fortnight'
! grep -q 'Failed to run dependency scan' "$work/watch.log" || fail "Vite's scan for dependencies fails on the stamped module: $(cat "$work/watch.log")"
stop_watcher
[ "$(find src | sort)" = "$sources_before" ] || fail "the watchers wrote into src/: $(find src | sort)"

echo "corvane/vite checked: vite build, rollup -c, their watch modes, the dev server, types, failures and reproducible dist/"
