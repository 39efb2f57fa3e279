#!/usr/bin/env bash
# Runs the npm recipe's prebuild line, exactly as examples/npm/package.json
# writes it, under Windows' cmd.exe (Wine's), as npm on Windows runs package
# scripts, with the given Corvane.exe, and checks that it stamps: the
# markers must reach the tool without the quotes of a POSIX shell.
# Usage: scripts/check-cmd.sh PATH/TO/Corvane.exe   (WINEPREFIX etc. as for the Wine tests)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

line=$(node -p "require('$root/examples/npm/package.json').scripts.prebuild")
case $line in Corvane\ *) ;; *) fail "the prebuild script does not start with Corvane: $line" ;; esac
cp -r "$root/examples/npm/src" "$work/"
cp "$exe" "$work/Corvane.exe"
# A batch file holds the line as cmd.exe reads it, with nothing quoted
# around it on the way.
printf '@echo off\r\n%s\r\nexit /b %%errorlevel%%\r\n' "$line" >"$work/prebuild.bat"
status=0
(cd "$work" && wine cmd /c prebuild.bat >console.txt 2>/dev/null) || status=$?
[ "$status" -eq 0 ] || fail "under cmd.exe the line gave status $status: $(tr -d '\r' <"$work/console.txt")"
tr -d '\r' <"$work/console.txt" | grep -qxF 'Comment markers: /* TRIAL-BEGIN and TRIAL-END */' ||
  fail "the markers did not arrive intact under cmd.exe"
tr -d '\r' <"$work/src/trial.js" >"$work/trial.js"
grep -Eq '^const trialExpiresAt = [0-9]+000;$' "$work/trial.js" || fail "the output carries no stamp"
node --check "$work/trial.js" || fail "the output is not valid JavaScript"
echo "the npm recipe's line stamps under cmd.exe: $line"
