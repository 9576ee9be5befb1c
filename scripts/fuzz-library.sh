#!/usr/bin/env bash
# Fuzzes the .sng, STFS and songs.dta readers with libFuzzer (clang 14) for FUZZ_SECONDS each
# (default 180). The targets build with the fuzz preset (build-fuzz/); seeds are built by
# fuzz/library/make_seeds.cpp and taken from the shared sample files in place; corpus and
# crashers go under build-library-fuzz/. Keep a crasher as a named
# input of the reader's unit test, with the outcome the reader must give for it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-180}"
fixtures="${TARRAVEL_FIXTURES_DIR:-../shared/fixtures}"
out=build-library-fuzz
mkdir -p "$out"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target sng_fuzz stfs_fuzz dta_fuzz library_fuzz_seeds
bin=build-fuzz/bin
"$bin/library_fuzz_seeds" "$out/seeds"

status=0
run() {
  local name=$1 max_len=$2; shift 2
  mkdir -p "$out/corpus-$name" "$out/artifacts-$name"
  "$bin/$name" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 -timeout=20 \
    -artifact_prefix="$out/artifacts-$name/" "$out/corpus-$name" "$@" ||
    { echo "$name found a fault: see $out/artifacts-$name/" >&2; status=1; }
}
# Small inputs explore the text syntax much faster; packages need room for their blocks.
run sng_fuzz 65536 "$out/seeds/sng"
run stfs_fuzz 131072 "$out/seeds/stfs" "$fixtures/stfs"
run dta_fuzz 8192 "$out/seeds/dta" "$fixtures/dta"
exit $status
