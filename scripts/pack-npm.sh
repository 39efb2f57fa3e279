#!/usr/bin/env bash
# Stages the npm package with the binaries it carries, Corvane and
# corvane-stamp for each platform, and the programs' sources for the
# from-source fallback, and writes build-npm/corvane-<version>.tgz with
# `npm pack`. By default it carries linux-x64 and linux-arm64 (fully
# static) and win32-x64 (MinGW-w64), as scripts/build-binaries.sh ships them,
# the same as the release archives', and installs the cross compilers when
# they are missing. With --host-only it carries only this machine's own
# build (Linux on x86-64 or arm64; elsewhere none, and the install step
# compiles from the sources), which needs no cross compiler.
# Usage: scripts/pack-npm.sh [--host-only]. Run from anywhere.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=scripts/lib.sh
. scripts/lib.sh

host_only=false
case "${1:-}" in
  --host-only) host_only=true ;;
  "") ;;
  -h | --help) print_help "$root/scripts/pack-npm.sh"; exit 0 ;;
  *) echo "usage: $0 [--host-only]" >&2; exit 2 ;;
esac
command -v npm >/dev/null || scripts/deps.sh npm
version=$(cat VERSION)
manifest_version=$(node -p "require('./npm/package.json').version")
[ "$manifest_version" = "$version" ] ||
  { echo "npm/package.json says version $manifest_version, VERSION says $version: make them one" >&2; exit 1; }
out=$root/build-npm
stage=$out/package
rm -rf "$stage"
mkdir -p "$stage/src"
cp -r npm/bin npm/lib npm/index.d.ts npm/vite.d.ts npm/vite.d.mts npm/vite-types.d.ts npm/install.js npm/package.json npm/README.md LICENSE "$stage/"
cp src/*.cpp src/*.hpp "$stage/src/"
# The manual pages, which npm installs with a global install.
mkdir -p "$stage/man"
for page in Corvane corvane-stamp; do
  sed "s/@PROJECT_VERSION@/$version/g" "doc/$page.1.in" >"$stage/man/$page.1"
done

carry() { # TARGET FOLDER EXTENSION
  mkdir -p "$stage/prebuilt/$1"
  for program in Corvane corvane-stamp; do
    cp "$2/$program$3" "$stage/prebuilt/$1/"
  done
}
if $host_only; then
  case "$(uname -s)-$(uname -m)" in
    Linux-x86_64) target=linux-x64 ;;
    Linux-aarch64) target=linux-arm64 ;;
    *) target= ;;
  esac
  if [ -n "$target" ]; then
    scripts/deps.sh
    cmake -S . -B "$out/host" -DCORVANE_TESTS=OFF -DCORVANE_INSTALL=OFF >/dev/null
    cmake --build "$out/host" -j2 --target Corvane corvane-stamp >/dev/null
    carry "$target" "$out/host" ""
  fi
else
  scripts/build-binaries.sh
  binaries=$root/build-release/shipped
  carry linux-x64 "$binaries/linux-x64" ""
  carry linux-arm64 "$binaries/linux-arm64" ""
  carry win32-x64 "$binaries/win64" .exe
fi
echo "packing the npm package into $out"
rm -f "$out"/corvane-*.tgz
(cd "$stage" && npm pack --silent --pack-destination "$out" >/dev/null)
echo "packed: $out/corvane-$version.tgz ($(du -k "$out/corvane-$version.tgz" | cut -f1) KiB)"
