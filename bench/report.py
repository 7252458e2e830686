# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
"""Turns one run of bench/run.sh into figures, ratios and goals.

report.py RESULTS: reads what run.sh left in RESULTS (hyperfine's JSON, callgrind's counts, the
sizes, the machine), writes RESULTS/results.md and RESULTS/job.dat (the plot's data) and prints
the results. Every ratio is between medians of the same run.
"""
import glob
import json
import os
import statistics
import sys

# The goals, as the benchmark checks them.
JOB_FACTOR = 4.0  # the job at the largest level, against pgrep -x and psutil
COPY_FACTOR = 1.05  # the large copy against cp followed by sync of the copy
INSTRUCTION_FACTOR = 1.1  # totalphys's instructions against the plain C program
FREE_FACTOR = 2.0  # totalphys's time against free -b
SIZE_LIMIT = 64 * 1024  # each stripped Windows binary

JOB_COMMANDS = ["morvane-run", "pgrep -x", "ps -e", "psutil"]


def load_runs(results, name):
    """Pools the rounds NAME.1.json, NAME.2.json... of one measurement, command by command."""
    times, user, system = {}, {}, {}
    paths = sorted(glob.glob(os.path.join(results, f"{name}.*.json")))
    if not paths:
        raise SystemExit(f"report.py: no measurement {name} in {results}")
    for path in paths:
        with open(path) as f:
            for run in json.load(f)["results"]:
                command = run["command"]
                count = len(run["times"])
                times.setdefault(command, []).extend(run["times"])
                user[command] = user.get(command, 0.0) + run["user"] * count
                system[command] = system.get(command, 0.0) + run["system"] * count
    pooled = {}
    for command, values in times.items():
        pooled[command] = {
            "median": statistics.median(values),
            "min": min(values),
            "mean": statistics.mean(values),
            "stddev": statistics.stdev(values) if len(values) > 1 else 0.0,
            "user": user[command] / len(values),
            "system": system[command] / len(values),
            "runs": len(values),
            "rounds": len(paths),
        }
    return pooled


def read_tsv(path):
    with open(path) as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    return rows


def syscall_counts(path):
    """The calls of each system call in a strace -c summary."""
    counts = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                counts[fields[-1]] = int(fields[3])
    return counts


def stack_bytes(path):
    """The stack one call took, as stack_use wrote it, in bytes and KiB."""
    with open(path) as f:
        count = int(f.read().split()[0])
    return f"{count:,} B ({count / 1024:.1f} KiB)"


def heap_allocations(path):
    """The allocations memcheck counted over the whole program."""
    with open(path) as f:
        for line in f:
            if "total heap usage:" in line:
                return int(line.split("usage:")[1].split()[0].replace(",", ""))
    return "?"


def ms(seconds):
    return seconds * 1000.0


def fmt_ms(seconds):
    value = ms(seconds)
    return f"{value:.1f} ms" if value >= 10 else f"{value:.2f} ms"


def spread(run):
    return f"{fmt_ms(run['mean'])} ± {fmt_ms(run['stddev'])}"


def verdict(met):
    return "met" if met else "**missed**"


def main(results):
    machine = dict(row[:2] for row in read_tsv(os.path.join(results, "machine.tsv")))
    lines = []
    goals = []

    lines.append("### Machine\n")
    lines.append("| | |\n|---|---|")
    for key in ["nproc", "cpu", "kernel", "os", "memory", "filesystem", "load_before",
                "load_after", "compiler", "hyperfine", "procps", "psutil", "python",
                "coreutils", "valgrind", "date", "commit"]:
        if key in machine:
            lines.append(f"| {key} | {machine[key]} |")

    # 1. The whole job against the number of processes.
    levels = read_tsv(os.path.join(results, "levels.tsv"))[1:]
    points = []
    lines.append("\n### 1. The whole job against the number of processes\n")
    lines.append("Medians of each command's runs, pooled over the rounds; the ratios are the "
                 "peer's median over morvane-run's, in the same run.\n")
    lines.append("| extra idle | processes | morvane-run | pgrep -x | ps -e | psutil "
                 "| pgrep -x / morvane-run | ps -e / morvane-run | psutil / morvane-run |")
    lines.append("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for level, processes, _after in levels:
        runs = load_runs(results, f"job-{level}")
        medians = [runs[c]["median"] for c in JOB_COMMANDS]
        ours = medians[0]
        points.append((int(level), int(processes), medians, runs))
        cells = [fmt_ms(m) for m in medians]
        ratios = [f"{m / ours:.1f}x" for m in medians[1:]]
        lines.append(f"| {int(level):,} | {int(processes):,} | " + " | ".join(cells) + " | " +
                     " | ".join(ratios) + " |")
    if all("baseline" in runs for _level, _processes, _medians, runs in points):
        lines.append("\nBeside the baseline's morvane-run (BENCH_BASELINE, "
                     f"{machine.get('baseline', 'another revision')}), in the same rounds:\n")
        lines.append("| extra idle | morvane-run | baseline | morvane-run / baseline |")
        lines.append("|---:|---:|---:|---:|")
        for level, _processes, _medians, runs in points:
            ours, base = runs["morvane-run"]["median"], runs["baseline"]["median"]
            lines.append(f"| {level:,} | {fmt_ms(ours)} | {fmt_ms(base)} | {ours / base:.3f} |")
    sample = points[-1][3]["morvane-run"]
    lines.append(f"\nEach command ran {sample['runs']} times at each level, in {sample['rounds']} "
                 "rounds.\n")
    lines.append("Mean ± standard deviation, and the system time (kernel) of morvane-run:\n")
    lines.append("| extra idle | morvane-run | pgrep -x | ps -e | psutil | morvane-run system |")
    lines.append("|---:|---:|---:|---:|---:|---:|")
    for level, _processes, _medians, runs in points:
        lines.append(f"| {level:,} | " + " | ".join(spread(runs[c]) for c in JOB_COMMANDS) +
                     f" | {fmt_ms(runs['morvane-run']['system'])} |")
    if len(points) >= 2:
        first, last = points[0], points[-1]
        extra = last[1] - first[1]
        lines.append(f"\nCost of each further process, from {first[1]:,} to {last[1]:,} "
                     "processes (difference of medians over difference of processes):\n")
        lines.append("| " + " | ".join(JOB_COMMANDS) + " |")
        lines.append("|" + "---:|" * len(JOB_COMMANDS))
        lines.append("| " + " | ".join(
            f"{(b - a) * 1e6 / extra:.1f} µs" for a, b in zip(first[2], last[2])) + " |")
    lines.append("\nWhat one job asks for (strace -f -c, valgrind memcheck, bench/stack_use.c), "
                 "against the number of processes:\n")
    lines.append("| processes | openat | read | close | getdents64 | threads started "
                 "| heap allocations | stack of the call |")
    lines.append("|---:|---:|---:|---:|---:|---:|---:|---:|")
    for level, processes, _medians, _runs in points:
        calls = syscall_counts(os.path.join(results, f"strace-{level}.txt"))
        threads = calls.get("clone3", 0) + calls.get("clone", 0)
        lines.append(f"| {processes:,} | " + " | ".join(
            f"{calls.get(name, 0):,}" for name in ["openat", "read", "close", "getdents64"]) +
            f" | {threads} | {heap_allocations(os.path.join(results, f'memcheck-{level}.log'))}"
            f" | {stack_bytes(os.path.join(results, f'stack-{level}.txt'))} |")
    top = points[-1]
    for peer in ["pgrep -x", "psutil"]:
        factor = top[3][peer]["median"] / top[3]["morvane-run"]["median"]
        goals.append((f"job at {top[0]:,} extra idle processes, against {peer}",
                      f"at least {JOB_FACTOR:g}x faster", f"{factor:.1f}x",
                      factor >= JOB_FACTOR))
    with open(os.path.join(results, "job.dat"), "w") as f:
        f.write("# processes " + " ".join(c.replace(" ", "_") for c in JOB_COMMANDS) +
                " (median ms)\n")
        for _level, processes, medians, _runs in points:
            f.write(f"{processes} " + " ".join(f"{ms(m):.3f}" for m in medians) + "\n")

    # 2. The large copy.
    runs = load_runs(results, "copy")
    ours, cp, synced = runs["morvane-run"], runs["cp"], runs["cp + sync"]
    factor = ours["median"] / synced["median"]
    lines.append("\n### 2. Copying the large launcher\n")
    lines.append("The whole job (morvane-run, which also lists the processes and writes the copy "
                 "to the disk before it takes the destination's place) against `cp` of the same "
                 "file, and against `cp` followed by `sync` of the copy (the same durability); "
                 "each run starts after `sync`, all replace an existing file; "
                 f"{ours['runs']} runs each in {ours['rounds']} rounds.\n")
    # Another program's writes only ever slow a run down: the fastest runs are shown beside.
    lines.append("| command | median | mean ± σ | fastest | morvane-run / it, medians "
                 "| morvane-run / it, fastest |")
    lines.append("|---|---:|---:|---:|---:|---:|")
    lines.append(f"| morvane-run | {fmt_ms(ours['median'])} | {spread(ours)} "
                 f"| {fmt_ms(ours['min'])} | | |")
    for name, peer in [("cp", cp), ("cp + sync", synced)]:
        lines.append(f"| {name} | {fmt_ms(peer['median'])} | {spread(peer)} "
                     f"| {fmt_ms(peer['min'])} | {ours['median'] / peer['median']:.3f} "
                     f"| {ours['min'] / peer['min']:.3f} |")
    goals.append(("large copy, against cp + sync", f"within {COPY_FACTOR - 1:.0%}",
                  f"{factor:.3f}x its time", factor <= COPY_FACTOR))

    # 3. totalphys.
    runs = load_runs(results, "totalphys")
    counts = {row[0]: int(row[1]) for row in read_tsv(os.path.join(results, "callgrind.tsv"))[1:]}
    reference = "meminfo+printf (C)"
    lines.append("\n### 3. totalphys\n")
    lines.append("Wall time (hyperfine) and instructions from process start to exit, the dynamic "
                 "loader included (callgrind, total Ir).\n")
    lines.append("| command | median | mean ± σ | instructions | time / totalphys "
                 "| instructions / plain C |")
    lines.append("|---|---:|---:|---:|---:|---:|")
    ours = runs["totalphys"]["median"]
    for command in ["totalphys", reference, "free -b", "getconf _PHYS_PAGES"]:
        run = runs[command]
        lines.append(f"| {command} | {fmt_ms(run['median'])} | {spread(run)} "
                     f"| {counts[command]:,} | {run['median'] / ours:.2f} "
                     f"| {counts[command] / counts[reference]:.3f} |")
    factor = counts["totalphys"] / counts[reference]
    goals.append(("totalphys instructions, against the plain C program",
                  f"at most {INSTRUCTION_FACTOR:g}x", f"{factor:.3f}x",
                  factor <= INSTRUCTION_FACTOR))
    factor = runs["free -b"]["median"] / ours
    goals.append(("totalphys time, against free -b", f"at least {FREE_FACTOR:g}x faster",
                  f"{factor:.1f}x", factor >= FREE_FACTOR))

    # 4. Sizes.
    lines.append("\n### 4. The Windows binaries\n")
    lines.append("| binary | as built | stripped |")
    lines.append("|---|---:|---:|")
    for binary, built, stripped in read_tsv(os.path.join(results, "sizes.tsv"))[1:]:
        lines.append(f"| {binary} | {int(built):,} B | {int(stripped):,} B "
                     f"({int(stripped) / 1024:.1f} KiB) |")
        goals.append((f"{binary} stripped", "at most 64 KiB", f"{int(stripped) / 1024:.1f} KiB",
                      int(stripped) <= SIZE_LIMIT))

    lines.append("\n### Goals\n")
    lines.append("| goal | wanted | measured | |")
    lines.append("|---|---|---:|---|")
    for name, wanted, measured, met in goals:
        lines.append(f"| {name} | {wanted} | {measured} | {verdict(met)} |")

    text = "\n".join(lines) + "\n"
    with open(os.path.join(results, "results.md"), "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: report.py RESULTS", file=sys.stderr)
        sys.exit(2)
    main(sys.argv[1])
