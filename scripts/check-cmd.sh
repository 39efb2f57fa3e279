#!/usr/bin/env bash
# Runs the npm recipe's step, exactly as the head of the build script in
# examples/npm/package.json writes it (up to its "&&"), under Windows'
# cmd.exe (Wine's), as npm on Windows runs package scripts, with the given
# corvane-stamp.exe, and checks that it stamps
# quietly (the markers must reach the step without the quotes of a POSIX
# shell, or no fence is found) and that a failing stamp gives its status.
# Usage: scripts/check-cmd.sh PATH/TO/corvane-stamp.exe   (WINEPREFIX etc. as for the Wine tests)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

build=$(node -p "require('$root/examples/npm/package.json').scripts.build")
case $build in corvane-stamp\ *' && '*) ;; *) fail "the build script does not begin with corvane-stamp and &&: $build" ;; esac
# The rest runs Node's own program, which this Windows has none of.
line=${build%% && *}
cp -r "$root/examples/npm/src" "$work/"
cp "$exe" "$work/corvane-stamp.exe"
# A batch file holds the line as cmd.exe reads it, with nothing quoted
# around it on the way.
printf '@echo off\r\n%s\r\nexit /b %%errorlevel%%\r\n' "$line" >"$work/stamp.bat"
status=0
(cd "$work" && wine cmd /c stamp.bat >console.txt 2>/dev/null) || status=$?
[ "$status" -eq 0 ] || fail "under cmd.exe the line gave status $status: $(tr -d '\r' <"$work/console.txt")"
[ ! -s "$work/console.txt" ] || fail "the step is not quiet under cmd.exe: $(cat "$work/console.txt")"
tr -d '\r' <"$work/src/trial.js" >"$work/trial.js"
grep -Eq '^const trialExpiresAt = [0-9]+000;$' "$work/trial.js" || fail "the output carries no stamp"
! grep -q 'TRIAL-' "$work/trial.js" || fail "the markers did not arrive intact under cmd.exe"
node --check "$work/trial.js" || fail "the output is not valid JavaScript"
previous=$(cat "$work/src/trial.js")
sed -i 's/EXPIRY_DATE/0/' "$work/src/trial.js.in"
status=0
(cd "$work" && wine cmd /c stamp.bat >console.txt 2>/dev/null) || status=$?
[ "$status" -eq 3 ] || fail "under cmd.exe a template without its anchor gave status $status, not 3"
[ "$previous" = "$(cat "$work/src/trial.js")" ] || fail "under cmd.exe the failing step did not keep the output"
# Markers holding every character that npm/README.md says both shells
# pass inside double quotes.
passable_template "$work/passable.in"
printf '@echo off\r\n%s\r\nexit /b %%errorlevel%%\r\n' "$(passable_line passable.in passable.out)" >"$work/passable.bat"
status=0
(cd "$work" && wine cmd /c passable.bat >console.txt 2>/dev/null) || status=$?
[ "$status" -eq 0 ] || fail "under cmd.exe the passable markers gave status $status: $(tr -d '\r' <"$work/console.txt")"
passable_stamped "$work/passable.out" || fail "under cmd.exe the passable markers did not arrive intact: $(cat "$work/passable.out")"
echo "the npm recipe's line stamps under cmd.exe: $line; so do markers holding $passable_opening"
