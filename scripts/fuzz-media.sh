#!/usr/bin/env bash
# Fuzzes the texture and MOGG readers with libFuzzer (clang 14) for FUZZ_SECONDS each
# (default 180). Seeds are made here (make_seeds: Vorbis tones and small textures), so crashers
# never carry bytes of the shared sample files; corpus entries and crashers go under
# build-media-fuzz/. Keep a crasher as a named input of the reader's unit test, with the
# outcome the reader must give for it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-180}"
out=build-media-fuzz
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I src $(pkg-config --cflags vorbisfile libpng glib-2.0))
libs=($(pkg-config --libs vorbisfile libpng glib-2.0) -lcrypto)
common=(src/core/text.cpp)

build() {
  local name=$1; shift
  clang++-14 "${flags[@]}" "fuzz/media/${name}.cpp" "$@" "${common[@]}" "${libs[@]}" -o "$out/$name"
}
# The targets build side by side; a failed build stops the script at its wait.
pids=()
build texture_fuzz src/library/media/texture.cpp src/library/media/dxt.cpp src/library/media/png.cpp & pids+=($!)
build mogg_fuzz src/library/media/mogg.cpp src/library/media/wav.cpp & pids+=($!)
clang++-14 -std=c++20 -O1 fuzz/media/make_seeds.cpp $(pkg-config --cflags --libs vorbisenc vorbis ogg) -o "$out/make_seeds" &
pids+=($!)
for pid in "${pids[@]}"; do wait "$pid"; done
mkdir -p "$out/seeds-mogg" "$out/seeds-texture"
"$out/make_seeds" "$out/seeds-mogg" "$out/seeds-texture"

run() {
  local name=$1 seeds=$2
  mkdir -p "$out/corpus-$name" "$out/artifacts-$name"
  "$out/$name" -max_total_time="$seconds" -max_len=262144 -rss_limit_mb=2048 -timeout=20 \
    -artifact_prefix="$out/artifacts-$name/" "$out/corpus-$name" "$seeds" ||
    { echo "$name stopped on a finding: see $out/artifacts-$name/"; status=1; }
}
status=0
run texture_fuzz "$out/seeds-texture"
run mogg_fuzz "$out/seeds-mogg"
exit $status
