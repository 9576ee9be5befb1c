#!/usr/bin/env bash
# Fuzzes the 7z header walker and the zip end-record and central-directory reader with libFuzzer
# (clang 14) for FUZZ_SECONDS each (default 180); the targets build with the fuzz preset
# (build-fuzz/). The 7z seeds are small archives made with 7-Zip in several layouts (one block,
# many blocks, plain and encoded headers, empty files and folders); the zip seeds are built by
# fuzz/acquisition/make_seeds.cpp (zip64, counts that lie, entries that overlap). Corpus and
# crashers go under build-acquisition-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-180}"
out=build-acquisition-fuzz
mkdir -p "$out"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target seven_zip_layout_fuzz zip_directory_fuzz acquisition_fuzz_seeds
bin=build-fuzz/bin

seeds="$out/seeds"
if [ ! -d "$seeds" ]; then
  tree=$(mktemp -d)
  trap 'rm -rf "$tree"' EXIT
  mkdir -p "$tree/songs/a" "$tree/songs/b/c" "$tree/songs/empty"
  head -c 4000 /dev/urandom >"$tree/songs/a/song.ogg"
  seq 1 3000 >"$tree/songs/a/notes.chart"
  printf '[song]\nname = x\n' >"$tree/songs/b/c/song.ini"
  : >"$tree/songs/b/empty.txt"
  seven_zip=$(command -v 7zz || command -v 7z)
  mkdir -p "$seeds.tmp"
  staging=$(realpath "$seeds.tmp")
  make_seed() {
    local name=$1; shift
    (cd "$tree" && "$seven_zip" a -t7z -bd -y "$@" "$staging/$name.7z" songs >/dev/null)
  }
  make_seed solid -mx=1
  make_seed plain-header -mx=1 -mhc=off
  make_seed one-block-per-file -mx=1 -ms=off
  make_seed copy -mx=0
  make_seed bcj -mx=5 -mf=BCJ2
  mv "$seeds.tmp" "$seeds"
fi
"$bin/acquisition_fuzz_seeds" "$out/zip-seeds"

status=0
run() {
  local name=$1 max_len=$2 corpus=$3; shift 3
  mkdir -p "$out/$corpus" "$out/artifacts-$name"
  "$bin/$name" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 -timeout=20 \
    -artifact_prefix="$out/artifacts-$name/" "$out/$corpus" "$@" ||
    { echo "$name found a fault: see $out/artifacts-$name/" >&2; status=1; }
}
# The 7z corpus keeps its old folder, so earlier runs' findings are replayed.
run seven_zip_layout_fuzz 131072 corpus "$seeds"
run zip_directory_fuzz 16384 corpus-zip "$out/zip-seeds/zip"
exit $status
