#!/usr/bin/env bash
# Fuzzes the 7z header walker with libFuzzer (clang 14) for FUZZ_SECONDS (default 180); the target
# builds with the fuzz preset (build-fuzz/). Seeds are
# small archives made with 7-Zip in several layouts (one block, many blocks, plain and encoded
# headers, empty files and folders); corpus and crashers go under build-acquisition-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-180}"
out=build-acquisition-fuzz
mkdir -p "$out"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target seven_zip_layout_fuzz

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

mkdir -p "$out/corpus" "$out/artifacts"
build-fuzz/bin/seven_zip_layout_fuzz -max_total_time="$seconds" -max_len=131072 -rss_limit_mb=2048 -timeout=20 \
  -artifact_prefix="$out/artifacts/" "$out/corpus" "$seeds" ||
  { echo "seven_zip_layout_fuzz found a fault: see $out/artifacts/" >&2; exit 1; }
