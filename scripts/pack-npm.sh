#!/usr/bin/env bash
# Stages the npm package with the binaries it carries (the fully static
# linux-x64 and linux-arm64 ones and the MinGW win32-x64 one, as
# scripts/build-binaries.sh ships them, the same as the release archives')
# and the tool's sources for the from-source
# fallback, and writes build-npm/corvane-<version>.tgz with `npm pack`.
# Run from anywhere.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

command -v npm >/dev/null || scripts/deps.sh npm
version=$(cat VERSION)
manifest_version=$(node -p "require('./npm/package.json').version")
[ "$manifest_version" = "$version" ] ||
  { echo "npm/package.json says version $manifest_version, VERSION says $version: make them one" >&2; exit 1; }
binaries=$root/build-release/shipped
out=$root/build-npm
scripts/build-binaries.sh

stage=$out/package
rm -rf "$stage"
mkdir -p "$stage/prebuilt/linux-x64" "$stage/prebuilt/linux-arm64" "$stage/prebuilt/win32-x64" "$stage/src"
cp -r npm/bin npm/lib npm/index.d.ts npm/install.js npm/package.json npm/README.md LICENSE "$stage/"
cp src/*.cpp src/*.hpp "$stage/src/"
cp "$binaries/linux-x64/Corvane" "$stage/prebuilt/linux-x64/"
cp "$binaries/linux-arm64/Corvane" "$stage/prebuilt/linux-arm64/"
cp "$binaries/win64/Corvane.exe" "$stage/prebuilt/win32-x64/"
rm -f "$out"/corvane-*.tgz
(cd "$stage" && npm pack --silent --pack-destination "$out" >/dev/null)
echo "packed: $out/corvane-$version.tgz ($(du -k "$out/corvane-$version.tgz" | cut -f1) KiB)"
