#!/usr/bin/env bash
# Fuzzes the texture and MOGG readers with libFuzzer (clang 14) for FUZZ_SECONDS each
# (default 180). The targets build with the fuzz preset (build-fuzz/). Seeds are made here (make_seeds: Vorbis tones and small textures), so crashers
# never carry bytes of the shared sample files; corpus entries and crashers go under
# build-media-fuzz/. Keep a crasher as a named input of the reader's unit test, with the
# outcome the reader must give for it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-180}"
out=build-media-fuzz
mkdir -p "$out"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target texture_fuzz mogg_fuzz media_fuzz_seeds
bin=build-fuzz/bin
mkdir -p "$out/seeds-mogg" "$out/seeds-texture"
"$bin/media_fuzz_seeds" "$out/seeds-mogg" "$out/seeds-texture"

run() {
  local name=$1 seeds=$2
  mkdir -p "$out/corpus-$name" "$out/artifacts-$name"
  "$bin/$name" -max_total_time="$seconds" -max_len=262144 -rss_limit_mb=2048 -timeout=20 \
    -artifact_prefix="$out/artifacts-$name/" "$out/corpus-$name" "$seeds" ||
    { echo "$name stopped on a finding: see $out/artifacts-$name/"; status=1; }
}
status=0
run texture_fuzz "$out/seeds-texture"
run mogg_fuzz "$out/seeds-mogg"
exit $status
