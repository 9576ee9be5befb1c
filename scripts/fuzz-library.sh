#!/usr/bin/env bash
# Fuzzes the .sng, STFS and songs.dta readers with libFuzzer (clang 14) for FUZZ_SECONDS each
# (default 180). Seeds are built by fuzz/library/make_seeds.cpp and taken from the shared sample
# files in place; corpus and crashers go under build-library-fuzz/. Keep a crasher as a named
# input of the reader's unit test, with the outcome the reader must give for it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-180}"
fixtures="${TARRAVEL_FIXTURES_DIR:-../shared/fixtures}"
shared="${TARRAVEL_SHARED_DIR:-../shared}"
out=build-library-fuzz
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I src -I tests -DTARRAVEL_FIXTURES_DIR="\"$fixtures\"" -DTARRAVEL_SHARED_DIR="\"$shared\""
       $(pkg-config --cflags glib-2.0))
libs=($(pkg-config --libs glib-2.0) -lcrypto)
readers=(src/core/text.cpp src/core/files.cpp src/core/file_kind.cpp src/library/file_ranges.cpp
         src/library/folder_listing.cpp
         src/library/song_folder.cpp src/library/sng.cpp src/library/stfs.cpp src/library/dta.cpp)

build() {
  local name=$1; shift
  clang++-14 "${flags[@]}" "fuzz/library/${name}.cpp" "$@" "${readers[@]}" "${libs[@]}" -o "$out/$name"
}
# The targets build side by side; a failed build stops the script at its wait.
pids=()
build sng_fuzz & pids+=($!)
build stfs_fuzz & pids+=($!)
# The STFS and .sng writers of the tests (and their file helpers) build the dta packages and seeds.
writers=(tests/support/builders.cpp tests/support/files.cpp)
build dta_fuzz "${writers[@]}" & pids+=($!)
clang++-14 -std=c++20 -O1 -I src -I tests -DTARRAVEL_FIXTURES_DIR="\"$fixtures\"" \
  -DTARRAVEL_SHARED_DIR="\"$shared\"" fuzz/library/make_seeds.cpp "${writers[@]}" -lcrypto \
  -o "$out/make_seeds" &
pids+=($!)
for pid in "${pids[@]}"; do wait "$pid"; done
"$out/make_seeds" "$out/seeds"

status=0
run() {
  local name=$1 max_len=$2; shift 2
  mkdir -p "$out/corpus-$name" "$out/artifacts-$name"
  "$out/$name" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 -timeout=20 \
    -artifact_prefix="$out/artifacts-$name/" "$out/corpus-$name" "$@" ||
    { echo "$name found a fault: see $out/artifacts-$name/" >&2; status=1; }
}
# Small inputs explore the text syntax much faster; packages need room for their blocks.
run sng_fuzz 65536 "$out/seeds/sng"
run stfs_fuzz 131072 "$out/seeds/stfs" "$fixtures/stfs"
run dta_fuzz 8192 "$out/seeds/dta" "$fixtures/dta"
exit $status
