#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# bench/run.sh: builds the Release binaries and measures them, in one run, beside what a user would
# run instead:
#   1. the whole job (morvane-run) with 0, 1,000 and 4,000 extra idle processes, beside
#      `pgrep -x Setup.exe`, `ps -e -o pid=,ppid=,comm=` and a psutil script doing the same job;
#   2. copying a 256 MiB launcher, beside `cp` and beside `cp` followed by `sync` of the copy (the
#      same durability as the library's: the copy on the disk when the command ends);
#   3. totalphys beside `free -b`, `getconf _PHYS_PAGES` and a plain C program (meminfo_printf.c):
#      wall time, and instructions counted by callgrind;
#   4. the sizes of the stripped Windows binaries;
#   and what one job asks for: system calls (strace), heap allocations (memcheck) and the stack
#   of its thread (stack_use.c).
# Writes the figures, the ratios and a plot to $BENCH_DIR/results (default build/bench/results) and
# prints the summary. Ratios are only ever taken between commands of the same run.
#
# Settings (environment), with their defaults:
#   BENCH_DIR (build/bench)    builds and results
#   BENCH_LEVELS (0 1000 4000) extra idle processes for the job
#   BENCH_RUNS (30), BENCH_ROUNDS (3)            runs of each command at each level, in rounds
#   BENCH_COPY_MIB (256), BENCH_COPY_RUNS (30), BENCH_COPY_ROUNDS (10)   the large copy
#   BENCH_WIN32_BUILD_TYPE (MinSizeRel)           the Windows build whose sizes are reported
#   BENCH_QUIET_TIMEOUT (900)  seconds to wait for Setup.exe processes started by others to end
#   BENCH_BASELINE (none)      a git revision whose morvane-run is measured beside this one in the
#                              job, so that a change's cost shows as a ratio of the same run
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench=$root/bench
out=${BENCH_DIR:-$root/build/bench}
read -r -a levels <<<"${BENCH_LEVELS:-0 1000 4000}"
rounds=${BENCH_ROUNDS:-3}
runs=${BENCH_RUNS:-30}
copy_mib=${BENCH_COPY_MIB:-256}
copy_runs=${BENCH_COPY_RUNS:-30}
copy_rounds=${BENCH_COPY_ROUNDS:-10}
win32_type=${BENCH_WIN32_BUILD_TYPE:-MinSizeRel}
quiet_timeout=${BENCH_QUIET_TIMEOUT:-900}
baseline_rev=${BENCH_BASELINE:-}
release=$out/release
win32=$out/win32
results=$out/results

die() {
  echo "bench: $*" >&2
  exit 1
}

heading() {
  printf '\n=== %s ===\n' "$*"
}

# Runs a step whose output only matters when it fails.
quietly() {
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log"
    rm -f "$log"
    die "failed: $*"
  fi
  rm -f "$log"
}

# --- What the benchmark starts, and stops again on every way out -------------------------------

work=""
idle_pids=()
launcher_pid=""
launcher_children=""
setup_pid=""
fifo_fd=""

# A process that exists and has not ended: our ended children stay zombies until waited for.
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

stop_idle() {
  if [ ${#idle_pids[@]} -gt 0 ]; then
    kill -TERM "${idle_pids[@]}" 2>/dev/null || true
    wait "${idle_pids[@]}" 2>/dev/null || true
    idle_pids=()
  fi
}

# Closing the launcher's input ends its command; the launcher then closes Setup.exe's input and
# waits for it. Whatever is still up after 5 s is killed, by the ids recorded when it started.
stop_launcher() {
  [ -n "$launcher_pid" ] || return 0
  if [ -n "$fifo_fd" ]; then
    exec {fifo_fd}>&-
    fifo_fd=""
  fi
  local i
  for ((i = 0; i < 50; i++)); do
    running "$launcher_pid" || break
    sleep 0.1
  done
  if running "$launcher_pid"; then
    # shellcheck disable=SC2086 # the recorded ids, one word each
    kill -KILL "$launcher_pid" $launcher_children 2>/dev/null || true
  fi
  wait "$launcher_pid" 2>/dev/null || true
  launcher_pid=""
  launcher_children=""
  setup_pid=""
}

cleanup() {
  stop_launcher
  stop_idle
  if [ -n "$work" ]; then
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Starts N idle processes (sleep), recording their ids.
spawn_idle() {
  local i
  for ((i = 0; i < $1; i++)); do
    sleep 3600 >/dev/null 2>&1 &
    idle_pids+=($!)
  done
}

# Starts LAUNCHER BUILD/Setup.exe setup-standin with a FIFO as its input, held open by this script
# until stop_launcher: the launcher's command reads it to its end, so both stay up until then.
start_launcher() {
  local exe=$1 build=$2 fifo=$work/launcher-input i
  mkfifo "$fifo"
  "$exe" "$build/Setup.exe" "$release/bin/setup-standin" <"$fifo" >/dev/null 2>&1 &
  launcher_pid=$!
  exec {fifo_fd}>"$fifo"
  rm -f "$fifo"
  for ((i = 0; i < 200; i++)); do
    setup_pid=$(pgrep -P "$launcher_pid" -x Setup.exe || true)
    [ -n "$setup_pid" ] && break
    sleep 0.05
  done
  [ -n "$setup_pid" ] || die "$exe did not start $build/Setup.exe"
  launcher_children=$(pgrep -P "$launcher_pid" | tr "\n" " " || true)
}

# Setup.exe processes that are not ours: other engineers' tests. Each would be a candidate of
# every command measured here, so nothing is measured while one runs.
foreign_setups() {
  pgrep -x Setup.exe | grep -vx "${setup_pid:-0}" | tr '\n' ' ' || true
}

wait_for_quiet() {
  local waited=0 foreign
  while foreign=$(foreign_setups) && [ -n "$foreign" ]; do
    if [ "$waited" -eq 0 ]; then
      echo "bench: waiting for Setup.exe processes not started here to end: $foreign"
    fi
    [ "$waited" -lt "$quiet_timeout" ] ||
      die "Setup.exe processes not started here are still running after ${quiet_timeout}s: $foreign"
    sleep 2
    waited=$((waited + 2))
  done
}

# measure NAME ROUNDS RUNS [HYPERFINE OPTIONS...] -- LABEL COMMAND [LABEL COMMAND...]
# Measures the commands side by side in ROUNDS rounds of RUNS runs each, the order of the commands
# reversed every other round, so that a change of the machine's load during the run falls on all
# of them alike; round N goes to $results/NAME.N.json, and report.py pools the rounds. A round at
# whose end another Setup.exe was found is measured again (up to 3 times).
measure() {
  local name=$1 rounds=$2 round_runs=$3 options=() commands=() order=() round attempt foreign i
  shift 3
  while [ "$1" != -- ]; do
    options+=("$1")
    shift
  done
  shift
  commands=("$@")
  for ((round = 1; round <= rounds; round++)); do
    order=()
    for ((i = 0; i < ${#commands[@]}; i += 2)); do
      if ((round % 2)); then
        order+=(-n "${commands[i]}" "${commands[i + 1]}")
      else
        order=(-n "${commands[i]}" "${commands[i + 1]}" "${order[@]}")
      fi
    done
    for attempt in 1 2 3 4; do
      [ "$attempt" -lt 4 ] || die "other Setup.exe processes kept appearing"
      wait_for_quiet
      echo "--- $name, round $round of $rounds" | tee -a "$results/hyperfine.log"
      if ! hyperfine -N --style basic --runs "$round_runs" "${options[@]}" \
        --export-json "$results/$name.$round.json" "${order[@]}" 2>&1 |
        tee -a "$results/hyperfine.log"; then
        die "hyperfine failed on $name"
      fi
      foreign=$(foreign_setups)
      [ -z "$foreign" ] && break
      echo "bench: Setup.exe processes not started here appeared ($foreign): measuring again"
    done
  done
}

q() {
  printf '%q' "$1"
}

# The processes listed in /proc, and of those the ones with an id above $1. A glob, not find: an
# entry may vanish while it is listed.
process_count() {
  local entries=(/proc/[1-9]*) count=0 entry
  for entry in "${entries[@]}"; do
    [ "${entry#/proc/}" -gt "${1:-0}" ] && count=$((count + 1))
  done
  echo "$count"
}

# --- Setting up --------------------------------------------------------------------------------

heading "Setting up"
# The build's packages, and what the measurements need beyond them.
bash "$root/scripts/setup.sh" hyperfine python3 python3-psutil gnuplot-nox valgrind strace procps \
  coreutils libc-bin binutils-mingw-w64-i686
# The first python3 in PATH that has psutil (python3-psutil is installed for the system's one,
# which need not come first).
python=""
while read -r candidate; do
  if "$candidate" -c 'import psutil' 2>/dev/null; then
    python=$candidate
    break
  fi
done < <(which -a python3 2>/dev/null)
[ -n "$python" ] || die "no python3 in PATH can import psutil"
mkdir -p "$out"
rm -rf "$results"
mkdir -p "$results"
work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-bench-XXXXXX")

heading "Building (Release, and win32 $win32_type)"
quietly cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
quietly cmake --build "$release" --target morvane morvane-run totalphys launcher setup-standin
quietly cmake -S "$root" -B "$win32" -G Ninja --toolchain "$root/cmake/toolchain-mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE="$win32_type" -DBUILD_TESTING=OFF
quietly cmake --build "$win32" --target morvane totalphys
quietly cc -std=c11 -O2 -Wall -Wextra -Werror -o "$out/meminfo_printf" "$bench/meminfo_printf.c"
quietly cc -std=c11 -O2 -Wall -Wextra -Werror -o "$out/stack_use" "$bench/stack_use.c" -ldl -lpthread
baseline_job=()
if [ -n "$baseline_rev" ]; then
  baseline_src=$out/baseline-src
  rm -rf "$baseline_src" "$out/baseline"
  mkdir -p "$baseline_src"
  git -C "$root" archive "$baseline_rev" | tar -x -C "$baseline_src" ||
    die "cannot read revision $baseline_rev"
  quietly cmake -S "$baseline_src" -B "$out/baseline" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF
  quietly cmake --build "$out/baseline" --target morvane morvane-run
  echo "baseline $baseline_rev built in $out/baseline"
fi
echo "built in $out"

{
  echo "nproc	$(nproc)"
  echo "cpu	$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
  echo "kernel	$(uname -sr)"
  # shellcheck source=/dev/null
  echo "os	$(. /etc/os-release && echo "$PRETTY_NAME")"
  echo "memory	$(free -b | awk '/^Mem:/ { printf "%.1f GiB", $2 / 2^30 }')"
  echo "filesystem	$(df -T "$work" | awk 'NR == 2 { print $2 }') ($work)"
  echo "load_before	$(cut -d ' ' -f 1-3 /proc/loadavg)"
  echo "compiler	$(c++ --version | head -n 1)"
  echo "hyperfine	$(hyperfine --version)"
  echo "procps	$(pgrep -V | head -n 1)"
  echo "psutil	$("$python" -c 'import psutil; print(psutil.__version__)')"
  echo "python	$("$python" --version)"
  echo "coreutils	$(cp --version | head -n 1)"
  echo "valgrind	$(valgrind --version)"
  echo "date	$(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "commit	$(git -C "$root" describe --always --dirty 2>/dev/null || echo unknown)"
  [ -z "$baseline_rev" ] || echo "baseline	$(git -C "$root" rev-parse --short "$baseline_rev")"
} >"$results/machine.tsv"

# --- 1. The whole job against the number of processes -----------------------------------------

heading "1. The whole job, beside pgrep, ps and psutil"
build=$work/build
mkdir "$build"
cp "$release/bin/setup-standin" "$build/Setup.exe"
printf 'level\tprocesses\tafter_setup\n' >"$results/levels.tsv"
for level in "${levels[@]}"; do
  # The idle processes first, then the launcher: its Setup.exe is the newest process, listed last,
  # as an installer's is, so a search that stops at the first match still reads every process.
  for attempt in 1 2 3; do
    stop_launcher
    stop_idle
    spawn_idle "$level"
    start_launcher "$release/bin/launcher" "$build"
    newest_idle=0
    for pid in "${idle_pids[@]}"; do
      [ "$pid" -gt "$newest_idle" ] && newest_idle=$pid
    done
    # Process ids wrapped around while starting them: some idle processes come after Setup.exe.
    [ "$newest_idle" -lt "$setup_pid" ] && break
    [ "$attempt" -lt 3 ] || die "process ids kept wrapping around"
  done
  wait_for_quiet
  "$release/bin/morvane-run" "$build" "$work/copy-job" >"$work/job.out" ||
    die "morvane-run did not copy the launcher"
  cmp -s "$release/bin/launcher" "$work/copy-job" || die "the job's copy differs from the launcher"
  [ "$(wc -l <"$work/job.out")" -eq 4 ] || die "morvane-run saw more than one candidate"
  "$python" "$bench/peer_psutil.py" "$build" "$work/copy-psutil" ||
    die "the psutil script did not copy the launcher"
  cmp -s "$release/bin/launcher" "$work/copy-psutil" || die "psutil's copy differs from the launcher"
  processes=$(process_count)
  after=$(process_count "$setup_pid")
  printf '%s\t%s\t%s\n' "$level" "$processes" "$after" >>"$results/levels.tsv"
  echo "--- $level extra idle processes: $processes processes, $after listed after Setup.exe"
  if [ -n "$baseline_rev" ]; then
    "$out/baseline/bin/morvane-run" "$build" "$work/copy-baseline" >/dev/null ||
      die "the baseline's morvane-run did not copy the launcher"
    baseline_job=(baseline "$(q "$out/baseline/bin/morvane-run") $(q "$build") $(q "$work/copy-baseline")")
  fi
  measure "job-$level" "$rounds" "$((runs / rounds))" --warmup 2 -- \
    morvane-run "$(q "$release/bin/morvane-run") $(q "$build") $(q "$work/copy-job")" \
    "${baseline_job[@]}" \
    "pgrep -x" "pgrep -x Setup.exe" \
    "ps -e" "ps -e -o pid=,ppid=,comm=" \
    psutil "$python $(q "$bench/peer_psutil.py") $(q "$build") $(q "$work/copy-psutil")"
  # What one job asks of the kernel and of the heap: system calls (strace) and allocations
  # (memcheck), against the number of processes.
  wait_for_quiet
  strace -f -c -o "$results/strace-$level.txt" \
    "$release/bin/morvane-run" "$build" "$work/copy-job" >/dev/null
  valgrind --log-file="$results/memcheck-$level.log" \
    "$release/bin/morvane-run" "$build" "$work/copy-job" >/dev/null
  # And of its thread's stack (bench/stack_use.c), in bytes.
  "$out/stack_use" "$release/bin/libmorvane.so.1" "$build" "$work/copy-job" \
    2>"$results/stack-$level.txt" >/dev/null || die "stack_use did not copy the launcher"
done
stop_launcher
stop_idle

# --- 2. Copying a large launcher ---------------------------------------------------------------

heading "2. Copying a $copy_mib MiB launcher, beside cp and cp + sync"
big=$work/launcher-big
cp "$release/bin/launcher" "$big"
# Random, not zeros: a sparse or compressible file would favour whichever copy skips holes.
padding=$((copy_mib * 1048576 - $(stat -c %s "$big")))
head -c "$padding" /dev/urandom >>"$big"
big_build=$work/build-big
mkdir "$big_build"
cp "$release/bin/setup-standin" "$big_build/Setup.exe"
start_launcher "$big" "$big_build"
wait_for_quiet
"$release/bin/morvane-run" "$big_build" "$work/copy-big-job" >/dev/null ||
  die "morvane-run did not copy the large launcher"
cmp -s "$big" "$work/copy-big-job" || die "the large copy differs from its launcher"
cp "$big" "$work/copy-big-cp"
cp "$big" "$work/copy-big-cp-sync"
# Each run starts with nothing waiting to be written, so no run pays for the one before it; all
# three commands replace an existing destination.
measure copy "$copy_rounds" "$((copy_runs / copy_rounds))" --prepare sync --warmup 1 -- \
  morvane-run "$(q "$release/bin/morvane-run") $(q "$big_build") $(q "$work/copy-big-job")" \
  cp "cp $(q "$big") $(q "$work/copy-big-cp")" \
  "cp + sync" "sh -c $(q "cp $(q "$big") $(q "$work/copy-big-cp-sync") && sync $(q "$work/copy-big-cp-sync")")"
stop_launcher
rm -f "$big" "$work/copy-big-job" "$work/copy-big-cp" "$work/copy-big-cp-sync"

# --- 3. totalphys ------------------------------------------------------------------------------

heading "3. totalphys, beside free -b, getconf and a plain C program"
[ "$("$release/bin/totalphys")" = "$("$out/meminfo_printf")" ] ||
  die "totalphys and the plain C program disagree"
measure totalphys "$rounds" 100 --warmup 20 -- \
  totalphys "$(q "$release/bin/totalphys")" \
  "meminfo+printf (C)" "$(q "$out/meminfo_printf")" \
  "free -b" "free -b" \
  "getconf _PHYS_PAGES" "getconf _PHYS_PAGES"
printf 'command\tinstructions\n' >"$results/callgrind.tsv"
callgrind() {
  local name=$1 slug=$2
  shift 2
  valgrind --tool=callgrind --callgrind-out-file="$results/callgrind.$slug.out" "$@" \
    >/dev/null 2>"$results/callgrind.$slug.log" || die "callgrind failed on $*"
  printf '%s\t%s\n' "$name" "$(awk '/^summary:/ { print $2 }' "$results/callgrind.$slug.out")" \
    >>"$results/callgrind.tsv"
}
callgrind totalphys totalphys "$release/bin/totalphys"
callgrind "meminfo+printf (C)" meminfo_printf "$out/meminfo_printf"
callgrind "free -b" free free -b
callgrind "getconf _PHYS_PAGES" getconf getconf _PHYS_PAGES
column -t -s $'\t' "$results/callgrind.tsv"

# --- 4. The Windows binaries' sizes ------------------------------------------------------------

heading "4. The Windows binaries, stripped ($win32_type)"
mkdir -p "$results/stripped"
printf 'binary\tbuilt\tstripped\n' >"$results/sizes.tsv"
for binary in morvane.dll totalphys.exe; do
  cp "$win32/bin/$binary" "$results/stripped/$binary"
  i686-w64-mingw32-strip "$results/stripped/$binary"
  printf '%s\t%s\t%s\n' "$binary" "$(stat -c %s "$win32/bin/$binary")" \
    "$(stat -c %s "$results/stripped/$binary")" >>"$results/sizes.tsv"
done
column -t -s $'\t' "$results/sizes.tsv"

# --- The figures, the ratios and the plot ------------------------------------------------------

echo "load_after	$(cut -d ' ' -f 1-3 /proc/loadavg)" >>"$results/machine.tsv"
heading "Results"
"$python" "$bench/report.py" "$results"
gnuplot -e "data='$results/job.dat'; output='$results/job-time'" "$bench/plot.gp"
# Every run is kept: its report is appended to docs/bench-log.md, which docs/benchmarks.md quotes.
commit=$(git -C "$root" rev-parse --short HEAD)
[ -z "$(git -C "$root" status --porcelain --untracked-files=no)" ] || commit="$commit+changes"
{
  printf '\n## %s, `%s`, %s, %s cores\n\n' "$(date -u +%Y-%m-%d)" "$commit" \
    "$(. /etc/os-release && echo "$PRETTY_NAME")" "$(nproc)"
  printf 'Command: `bash bench/run.sh`%s.\n\n' "${BENCH_BASELINE:+ with BENCH_BASELINE=$BENCH_BASELINE}"
  cat "$results/results.md"
} >>"$root/docs/bench-log.md"
echo
echo "results: $results/results.md, plot: $results/job-time.svg and .png; appended to docs/bench-log.md"
