#!/usr/bin/env bash
# Writes the release archives to build-release/: a .tar.gz for linux-x64
# and one for linux-arm64, each unpacking to corvane-<version>-linux-<arch>/
# with the fully static, stripped Corvane, its manual page, LICENSE and
# README.md; the win64 zip; and SHA256SUMS for the three, which
# `sha256sum -c SHA256SUMS` checks. Archives hold no owner, user name or
# build time, so the same sources give the same bytes. Run from anywhere.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=$root/build-release
version=$(cat VERSION)
# The time of the last commit, or a fixed one outside a checkout.
epoch=$(git log -1 --format=%ct 2>/dev/null || echo 1767225600)

scripts/build-binaries.sh
rm -f "$out"/corvane-*.tar.gz "$out"/corvane-*.zip "$out/SHA256SUMS"

pack_linux() {
  local arch=$1
  local name=corvane-$version-linux-$arch
  local stage=$out/stage/$name
  rm -rf "$out/stage"
  mkdir -p "$stage"
  cp "$out/shipped/linux-$arch/Corvane" "$out/linux-$arch/Corvane.1" LICENSE README.md "$stage/"
  chmod 0755 "$stage/Corvane"
  chmod 0644 "$stage/Corvane.1" "$stage/LICENSE" "$stage/README.md"
  tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
    -C "$out/stage" -cf - "$name" | gzip -9n >"$out/$name.tar.gz"
  rm -rf "$out/stage"
}
pack_linux x64
pack_linux arm64

(cd "$out/win64" && rm -f ./*.zip && SOURCE_DATE_EPOCH=$epoch cpack -G ZIP >/dev/null)
cp "$out/win64/corvane-$version-win64.zip" "$out/"

(cd "$out" && sha256sum "corvane-$version-linux-x64.tar.gz" "corvane-$version-linux-arm64.tar.gz" \
  "corvane-$version-win64.zip" >SHA256SUMS)
echo "release written to $out:"
(cd "$out" && ls -l corvane-* SHA256SUMS | awk '{print "  " $NF " (" $5 " bytes)"}')
