#!/usr/bin/env bash
# Every test on both targets: natively, natively under AddressSanitizer and
# UndefinedBehaviorSanitizer, the fuzz target for a bounded time, and the 32-bit and 64-bit Windows
# builds under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for preset in linux linux-asan fuzz win32 win64; do
  echo "=== $preset"
  cmake --workflow --preset "$preset"
done
