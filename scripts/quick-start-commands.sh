#!/usr/bin/env bash
# Prints the commands of the README's quick start, one a line, exactly as
# written there: the first builds and runs the tool on the shipped example,
# the second builds and runs all tests. Fails unless there are exactly two.
set -euo pipefail
cd "$(dirname "$0")/.."
commands=$(awk '/^## Quick start/ { section = 1 } section && /^```sh$/ { block = 1; next }
                block && /^```$/ { exit } block { print }' README.md)
count=$(grep -c . <<<"$commands" || true)
[ "$count" -eq 2 ] || { echo "the README's quick start holds $count commands, not 2" >&2; exit 1; }
printf '%s\n' "$commands"
