#!/usr/bin/env bash
# Writes the release archives to build-release/: a .tar.gz for linux-x64
# and one for linux-arm64, each unpacking to corvane-<version>-linux-<arch>/
# with the fully static, stripped Corvane and corvane-stamp, their manual
# pages, LICENSE and a README.md of the archive's own; the win64 zip; and SHA256SUMS for the three, which
# `sha256sum -c SHA256SUMS` checks. Archives hold no owner, user name or
# build time, so the same sources give the same bytes. Run from anywhere.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=$root/build-release
version=$(cat VERSION)
# shellcheck source=scripts/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
help_or_no_arguments "$root/scripts/$(basename "$0")" "$@"
epoch=$(source_date_epoch)

scripts/deps.sh zip
scripts/build-binaries.sh
echo "packing the archives into $out"
rm -f "$out"/corvane-*.tar.gz "$out"/corvane-*.zip "$out/SHA256SUMS"
# The archives carry a README of their own: what is inside and how to run
# it, not the repository's quick start.
sed "s/@VERSION@/$version/" packaging/README-archive.md >"$out/README.md"

pack_linux() {
  local arch=$1
  local name=corvane-$version-linux-$arch
  local stage=$out/stage/$name
  rm -rf "$out/stage"
  mkdir -p "$stage"
  cp "$out/shipped/linux-$arch/Corvane" "$out/shipped/linux-$arch/corvane-stamp" "$out/linux-$arch/Corvane.1" \
    "$out/linux-$arch/corvane-stamp.1" LICENSE "$out/README.md" "$stage/"
  chmod 0755 "$stage/Corvane" "$stage/corvane-stamp"
  chmod 0644 "$stage/Corvane.1" "$stage/corvane-stamp.1" "$stage/LICENSE" "$stage/README.md"
  tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
    -C "$out/stage" -cf - "$name" | gzip -9n >"$out/$name.tar.gz"
  rm -rf "$out/stage"
}
pack_linux x64
pack_linux arm64

# The zip holds the very executables that the npm package carries.
name=corvane-$version-win64
rm -rf "$out/stage"
mkdir -p "$out/stage/$name"
cp "$out/shipped/win64/Corvane.exe" "$out/shipped/win64/corvane-stamp.exe" "$out/win64/Corvane-manual.txt" \
  "$out/win64/corvane-stamp-manual.txt" LICENSE "$out/README.md" "$out/stage/$name/"
chmod 0755 "$out/stage/$name/Corvane.exe" "$out/stage/$name/corvane-stamp.exe"
chmod 0644 "$out/stage/$name"/*.txt "$out/stage/$name/LICENSE" "$out/stage/$name/README.md"
# Without zip's extra fields, which hold the files' access and change times.
TZ=UTC touch -d "@$epoch" "$out/stage/$name"/*
(cd "$out/stage" && TZ=UTC zip -X -D -9 -q "$out/$name.zip" \
  "$name/Corvane-manual.txt" "$name/Corvane.exe" "$name/LICENSE" "$name/README.md" \
  "$name/corvane-stamp-manual.txt" "$name/corvane-stamp.exe")
rm -rf "$out/stage"

(cd "$out" && sha256sum "corvane-$version-linux-x64.tar.gz" "corvane-$version-linux-arm64.tar.gz" \
  "corvane-$version-win64.zip" >SHA256SUMS)
echo "release written to $out:"
for file in "$out"/corvane-* "$out/SHA256SUMS"; do
  echo "  $(basename "$file") ($(stat -c %s "$file") bytes)"
done
