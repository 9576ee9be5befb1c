#!/usr/bin/env bash
# Runs every benchmark once (expects `make build`). Generated data goes under a temporary folder
# that is removed afterwards; figures are printed as each benchmark reports them.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin
work=$(mktemp -d /tmp/tarravel-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "== library scan: scan_library through the dispatcher against walk + reading the bytes the records need + MD5/SHA-1, warm and evicted; bytes read beside bytes needed"
"$bin/bench_library_gen" "$work/library" "${BENCH_FOLDERS:-40000}" "${BENCH_SNGS:-4000}" "${BENCH_PACKAGES:-200}"
"$bin/bench_library_scan" "$work/library" "${BENCH_RUNS:-5}" --record "$work/scan"
rm -rf "$work/library"

echo "== library.json load/save and get_cached_songs (the scan's library) against RapidJSON"
"$bin/bench_core_store" "$work/scan/library.json" 9

echo "== bulk delete: 1,000 songs through delete_song from a 26,194-song library against gio trash"
"$bin/bench_bulk_delete" 26194 1000

echo "== previews and album art: time to first audio; bytes read for a preview of a 300 MB container"
"$bin/media_bench"

echo "== installing a zip and a 7z against unzip and 7z"
"$bin/acquisition_bench" "${BENCH_ARCHIVE_MB:-200}"

echo "== pack download: 1.5 GiB from loopback to disk against writing the same bytes, peak memory"
"$bin/acquisition_pack_bench" "${BENCH_PACK_MB:-1536}"

echo "== setlist export"
"$bin/sharing_bench"

echo "== setlist import: a 1.5 GiB package against unzip of the same package, peak memory"
"$bin/sharing_import_bench" "${BENCH_IMPORT_MB:-1536}"

echo "== page: 50,000-row table and rule evaluation in Chromium / Node"
(cd ui && TARRAVEL_TESTHOST="$PWD/../$bin/tarravel-testhost" npm run bench:table)
(cd ui && npx vitest bench --run bench/rules.bench.ts)

echo "== page: a 26,194-song setlist opened and losing one song, longest task against plain DOM"
(cd ui && TARRAVEL_TESTHOST="$PWD/../$bin/tarravel-testhost" npm run bench:setlist)

echo "== page: typing while three downloads stream progress, against a bare input"
(cd ui && TARRAVEL_TESTHOST="$PWD/../$bin/tarravel-testhost" npm run bench:downloads)
