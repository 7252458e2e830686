#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# soak.sh [RUNS]: runs the linux and linux-asan suites RUNS times each (30 by default) while
# stress-ng keeps every core busy, and reports how many runs failed. Not part of CI: it proves
# that the tests do not fail by chance under load. Each failed run's log is kept, and one line a
# suite is appended to docs/soak-log.md (date, commit, machine, command, result): the figures
# that docs/reliability.md quotes come from there, never from a table rewritten by hand.
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:-30}
bash scripts/setup.sh stress-ng || exit 1

logs=$(mktemp -d "${TMPDIR:-/tmp}/morvane-soak-XXXXXX")
# The commit built, named before the build: later commits during the soak change nothing soaked.
commit=$(git rev-parse --short HEAD)
[ -z "$(git status --porcelain --untracked-files=no)" ] || commit="$commit+changes"
for preset in linux linux-asan; do
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" >/dev/null ||
    { echo "soak: $preset does not build" >&2; exit 1; }
done

isolate=()
if unshare --pid --fork --mount-proc true 2>/dev/null; then
  isolate=(unshare --pid --fork --mount-proc)
fi

# Every core busy for the whole soak; stopped on every way out.
stress-ng --cpu 0 --quiet &
stress=$!
trap 'kill "$stress" 2>/dev/null; wait "$stress" 2>/dev/null' EXIT

status=0
for preset in linux linux-asan; do
  failed=0
  tests=$(ctest --preset "$preset" -N | sed -n 's/^Total Tests: //p')
  for ((i = 1; i <= runs; i++)); do
    log=$logs/$preset-$i.log
    if "${isolate[@]}" ctest --preset "$preset" >"$log" 2>&1; then
      rm -f "$log"
    else
      failed=$((failed + 1))
      echo "soak: $preset run $i failed: $(grep -E '\(Failed|\(Timeout|\*\*\*' "$log" | tr -s ' ' |
        tr '\n' ';')"
    fi
  done
  echo "soak: $preset: $failed of $runs runs failed under full load ($(nproc) cores busy)"
  printf '| %s | `%s` | %s, %s cores | `bash scripts/soak.sh %s` | `%s` | %s of %s failed | %s |\n' \
    "$(date -u +%Y-%m-%d)" "$commit" "$(. /etc/os-release && echo "$PRETTY_NAME")" "$(nproc)" \
    "$runs" "$preset" "$failed" "$runs" "$tests" >>docs/soak-log.md
  [ "$failed" = 0 ] || status=1
done
[ "$status" = 0 ] && rm -rf "$logs" || echo "soak: logs of the failed runs in $logs"
exit "$status"
