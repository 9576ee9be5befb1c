#!/usr/bin/env bash
# End-to-end tests: the page in headless Chromium (Debian's) against the loopback test host.
# Expects build/bin/tarravel-testhost from `make build`; builds it when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

host=${TARRAVEL_TESTHOST:-build/bin/tarravel-testhost}
if [ ! -x "$host" ]; then
  cmake --preset dev
  cmake --build --preset dev --target tarravel-testhost
fi
export TARRAVEL_TESTHOST
TARRAVEL_TESTHOST=$(realpath "$host")

cd ui
timeout -k 10 900 npx playwright test
