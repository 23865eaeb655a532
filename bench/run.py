#!/usr/bin/env python3
"""Measures what hestrum costs beside programs that do the same job.

Compares the release build of hestrum, and the static build where there is
one, with a minimal C program (the floor), the least a program can be that
writes a constant line through raw system calls (the raw floor), a POSIX
shell loop around date and sleep, and a Python loop using the logging
module. Each measure is taken from all of them in the same stretch of time,
so that machine noise falls on all alike, and printed as a table with ratios
to the floor: the time to the first line by a C harness (first_line.c),
instructions to it under callgrind, and, over a fleet of instances of each,
the memory each more instance costs and its CPU time and wake-ups a period.
Takes about four minutes.
"""

import argparse
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PERIOD = 30
SHELL_LOOP = (
    "while :; do date '+%Y/%m/%d %H:%M:%S INFO example.com/register' >&2; "
    "sleep 30; done"
)
PYTHON_LOOP = """import logging, time
logging.basicConfig(
    format='%(asctime)s INFO %(message)s',
    datefmt='%Y/%m/%d %H:%M:%S',
    level=logging.INFO,
)
while True:
    logging.info('example.com/register')
    time.sleep(30)
"""


class Started:
    """A program started in a session of its own, its standard error a pipe."""

    def __init__(self, command, env=None):
        read, write = os.pipe()
        self.began = time.perf_counter()
        self.process = subprocess.Popen(
            command,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=write,
            env=env,
            start_new_session=True,
        )
        os.close(write)
        self.fd = read
        self.pending = b""

    def line(self, timeout):
        """Waits for the next whole line; returns when it was complete."""
        deadline = time.perf_counter() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.perf_counter()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise RuntimeError(
                    f"no line from {self.process.args[0]} within {timeout} s"
                )
            chunk = os.read(self.fd, 4096)
            if not chunk:
                raise RuntimeError(f"{self.process.args[0]} closed standard error")
            self.pending += chunk
        self.pending = self.pending.split(b"\n", 1)[1]
        return time.perf_counter()

    def stop(self):
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        os.close(self.fd)


def cpu_ns(pid):
    """CPU time of the process's threads, in ns, plus its reaped children's."""
    total = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        total += int((task / "schedstat").read_text().split()[0])
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    ticks = int(fields[13]) + int(fields[14])  # cutime, cstime
    return total + ticks * 1_000_000_000 // os.sysconf("SC_CLK_TCK")


def peak_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


def first_line_times(programs, rounds, harness):
    """Median, minimum and maximum seconds from start to the first line."""
    command = [str(harness), str(rounds)]
    for _, program in programs:
        command += ["--", *program]
    lines = subprocess.run(
        command, check=True, capture_output=True, text=True
    ).stdout.splitlines()
    return {
        name: tuple(float(v) / 1000 for v in line.split())
        for (name, _), line in zip(programs, lines)
    }


def fleet(programs, count, periods):
    """Per program, over count instances started side by side with standard
    error on /dev/null: the private memory and page tables each instance
    holds, and its CPU time (ms) and wake-ups over each of periods periods."""
    instances = {
        name: [
            subprocess.Popen(
                command,
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                env={},
                start_new_session=True,
            )
            for _ in range(count)
        ]
        for name, command in programs
    }
    try:
        time.sleep(3)  # every first line written

        def sample(process):
            status = Path(f"/proc/{process.pid}/status").read_text()
            fields = dict(
                line.split(":", 1) for line in status.splitlines() if ":" in line
            )
            rollup = Path(f"/proc/{process.pid}/smaps_rollup").read_text().splitlines()
            private = sum(
                int(line.split()[1]) for line in rollup if line.startswith("Private_")
            )
            run_ns = int(Path(f"/proc/{process.pid}/schedstat").read_text().split()[0])
            return {
                "kib": private + int(fields["VmPTE"].split()[0]),
                "run_ns": run_ns,
                "sleeps": int(fields["voluntary_ctxt_switches"]),
            }

        before = {name: [sample(p) for p in group] for name, group in instances.items()}
        time.sleep(periods * PERIOD)
        after = {name: [sample(p) for p in group] for name, group in instances.items()}
    finally:
        for group in instances.values():
            for process in group:
                process.kill()
                process.wait()
    results = {}
    for name in instances:
        pairs = list(zip(before[name], after[name]))
        results[name] = {
            "kib": statistics.mean(b["kib"] for b, _ in pairs),
            "cpu_ms": statistics.mean(a["run_ns"] - b["run_ns"] for b, a in pairs)
            / periods
            / 1e6,
            "wakeups": statistics.mean(a["sleeps"] - b["sleeps"] for b, a in pairs)
            / periods,
        }
    return results


def one_period(programs, counter_library, work):
    """Per program, between its first and second line: CPU time, heap
    allocations (the whole process tree), and its peak memory."""
    runs = {}
    for name, command in programs:
        counter = work / f"{len(runs)}.count"
        counter.write_bytes(bytes(8))
        env = dict(
            os.environ,
            LD_PRELOAD=str(counter_library),
            ALLOC_COUNT_FILE=str(counter),
            PYTHONMALLOC="malloc",
        )
        runs[name] = (Started(command, env), counter)
    results = {}
    try:
        marks = {}
        for name, (run, counter) in runs.items():
            run.line(10)
            marks[name] = (
                cpu_ns(run.process.pid),
                int.from_bytes(counter.read_bytes()[:8], "little"),
            )
        for name, (run, counter) in runs.items():
            run.line(PERIOD + 15)
            cpu, allocations = marks[name]
            results[name] = {
                "cpu_ms": (cpu_ns(run.process.pid) - cpu) / 1e6,
                "allocations": int.from_bytes(counter.read_bytes()[:8], "little")
                - allocations,
                "peak_kib": peak_kib(run.process.pid),
            }
    finally:
        for run, _ in runs.values():
            run.stop()
    return results


def traced_period(programs, work):
    """System calls between the first and the second line, under strace."""
    runs = {}
    for name, command in programs:
        trace = work / f"{len(runs)}.trace"
        runs[name] = (
            Started(
                ["strace", "-f", "-qq", "-s", "256", "-o", str(trace), "--", *command]
            ),
            trace,
        )
    try:
        for run, _ in runs.values():
            run.line(10)
        for run, _ in runs.values():
            run.line(PERIOD + 15)
    finally:
        for run, _ in runs.values():
            # strace writes out what it holds only when it ends by itself.
            run.process.send_signal(signal.SIGINT)
            try:
                run.process.wait(5)
            except subprocess.TimeoutExpired:
                pass
            run.stop()
    counts = {}
    for name, (_, trace) in runs.items():
        calls, lines_seen = 0, 0
        for entry in trace.read_text(errors="replace").splitlines():
            call = entry.split(maxsplit=1)[1] if " " in entry else entry
            if call.startswith(("<...", "+++", "---")):
                continue
            if lines_seen == 1:
                calls += 1
            if call.startswith(("write(", "writev(")) and "register\\n" in call:
                lines_seen += 1
                if lines_seen == 2:
                    break
        counts[name] = calls
    return counts


def instructions_to_first_line(programs, work):
    """Instructions from exec to the end of the first line, counted by
    callgrind: the same count for the same binary whatever the machine's
    load, and, with an empty environment, whoever runs it; the C library's
    start reads every variable. The program is ended once it has written
    its line."""
    counts = {}
    for name, command in programs:
        out = work / f"{len(counts)}.callgrind"
        run = Started(
            [
                shutil.which("valgrind"),
                "--tool=callgrind",
                f"--callgrind-out-file={out}",
                "--",
                *command,
            ],
            env={},
        )
        try:
            run.line(60)
            time.sleep(0.5)
        finally:
            os.killpg(run.process.pid, signal.SIGINT)
            run.process.wait()
            os.close(run.fd)
        for entry in out.read_text().splitlines():
            if entry.startswith(("summary:", "totals:")):
                counts[name] = int(entry.split()[1])
    return counts


def build(work):
    floor, raw, counter, harness = (
        work / name for name in ("floor", "raw_floor", "alloc_count.so", "first_line")
    )
    bench = ROOT / "bench"
    subprocess.run(["cc", "-O2", "-o", floor, bench / "floor.c"], check=True)
    subprocess.run(
        [
            "cc",
            "-O2",
            "-static",
            "-nostdlib",
            "-fno-stack-protector",
            "-fno-pie",
            "-no-pie",
            "-o",
            raw,
            bench / "raw_floor.c",
        ],
        check=True,
    )
    subprocess.run(
        ["cc", "-O2", "-shared", "-fPIC", "-o", counter, bench / "alloc_count.c"],
        check=True,
    )
    subprocess.run(["cc", "-O2", "-o", harness, bench / "first_line.c"], check=True)
    return floor, raw, counter, harness


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--hestrum",
        default=ROOT / "build" / "release" / "hestrum",
        type=Path,
        help="the build to measure (default: the release preset's)",
    )
    parser.add_argument(
        "--static",
        default=ROOT / "build" / "linux" / "hestrum",
        type=Path,
        help="the static build to measure beside it, where it exists "
        "(default: the linux preset's)",
    )
    parser.add_argument(
        "--rounds", default=1000, type=int, help="starts per program for the first line"
    )
    parser.add_argument(
        "--instances",
        default=100,
        type=int,
        help="instances of each program in the fleet",
    )
    args = parser.parse_args()
    if not args.hestrum.exists():
        sys.exit(f"{args.hestrum} is missing: cmake --workflow --preset release")
    for tool in ("strace", "valgrind", "cc"):
        if not shutil.which(tool):
            sys.exit(
                f"{tool} is missing: apt-get install {'gcc' if tool == 'cc' else tool}"
            )

    with tempfile.TemporaryDirectory() as directory:
        work = Path(directory)
        floor, raw, counter, harness = build(work)
        programs = [("hestrum", [str(args.hestrum)])]
        executables = {"hestrum": args.hestrum}
        if args.static.exists():
            programs.append(("hestrum (static)", [str(args.static)]))
            executables["hestrum (static)"] = args.static
        programs += [
            ("floor (C)", [str(floor)]),
            ("floor (raw)", [str(raw)]),
            ("sh loop", ["sh", "-c", SHELL_LOOP]),
        ]
        executables.update(
            {
                "floor (C)": floor,
                "floor (raw)": raw,
                "sh loop": Path(shutil.which("sh")),
            }
        )
        python = shutil.which("python3")
        if python:
            programs.append(("python logging", [python, "-c", PYTHON_LOOP]))
            executables["python logging"] = Path(python)
        compiled = [
            (name, command)
            for name, command in programs
            if name.startswith(("hestrum", "floor"))
        ]

        print(
            f"first line: {args.rounds} starts of each, taking turns ...",
            file=sys.stderr,
        )
        first = first_line_times(programs, args.rounds, harness)
        print(f"one period of each, side by side ({PERIOD} s) ...", file=sys.stderr)
        period = one_period(programs, counter, work)
        print(f"one period of each under strace ({PERIOD} s) ...", file=sys.stderr)
        calls = traced_period(programs, work)
        print(
            f"{args.instances} instances of each compiled program, two periods ...",
            file=sys.stderr,
        )
        fleets = fleet(compiled, args.instances, 2)
        print("instructions to the first line, under callgrind ...", file=sys.stderr)
        instructions = instructions_to_first_line(compiled, work)
        sizes = {
            name: os.path.getsize(os.path.realpath(path)) / 1024
            for name, path in executables.items()
        }

    floor_name = "floor (C)"

    def ratio(value, base):
        return f"{value / base:.2f}" if base else "–"

    columns = [
        "program",
        "first line, median (ms)",
        "× floor",
        "× raw",
        "min–max (ms)",
        "instructions to it",
        "× floor",
        "memory per more instance (KiB)",
        "× floor",
        "peak RSS (KiB)",
        "system calls per period",
        "CPU per period (µs)",
        "wake-ups per period",
        "heap allocations per line",
        "executable (KiB)",
    ]
    print("| " + " | ".join(columns) + " |")
    print("|---" + "|---:" * (len(columns) - 1) + "|")
    for name, _ in programs:
        median, low, high = first[name]
        p = period[name]
        count = (
            f"{instructions[name]:,} | "
            + ratio(instructions[name], instructions[floor_name])
            if name in instructions
            else "– | –"
        )
        f = fleets.get(name)
        memory = (
            f"{f['kib']:.0f} | {ratio(f['kib'], fleets[floor_name]['kib'])}"
            if f
            else "– | –"
        )
        # The fleet's CPU comes from the scheduler's own count; the sh loop's
        # and Python's from one instance, their children included.
        cpu = f"{f['cpu_ms'] * 1000:.0f}" if f else f"{p['cpu_ms'] * 1000:.0f}"
        wakeups = f"{f['wakeups']:.2f}" if f else "–"
        # LD_PRELOAD cannot reach into a static binary; it runs the same code.
        allocations = "–" if name.endswith(("(static)", "(raw)")) else p["allocations"]
        print(
            f"| {name} | {median * 1000:.3f} | {ratio(median, first[floor_name][0])} "
            f"| {ratio(median, first['floor (raw)'][0])} "
            f"| {low * 1000:.3f}–{high * 1000:.3f} | {count} "
            f"| {memory} | {p['peak_kib']} | {calls[name]} | {cpu} | {wakeups} "
            f"| {allocations} "
            f"| {sizes[name]:.0f} |"
        )

    def against_floor(name, table, key=None):
        value, base = table[name], table[floor_name]
        return (value[key] / base[key]) if key else value / base

    goals = [
        (
            "instructions to the first line at most 1.05 × floor",
            against_floor("hestrum", instructions) <= 1.05,
        ),
        ("executable at most 64 KiB", sizes["hestrum"] <= 64),
        (
            "3 system calls and 1 wake-up per period",
            calls["hestrum"] == 3 and round(fleets["hestrum"]["wakeups"], 1) == 1,
        ),
        ("no heap allocation per line", period["hestrum"]["allocations"] == 0),
    ]
    if "hestrum (static)" in first:
        static = "hestrum (static)"
        goals += [
            (
                "static: instructions to the first line at most 0.40 × floor",
                against_floor(static, instructions) <= 0.40,
            ),
            (
                "static: memory per more instance at most 0.70 × floor",
                against_floor(static, fleets, "kib") <= 0.70,
            ),
            (
                "static: time to the first line at most 0.80 × floor",
                first[static][0] / first[floor_name][0] <= 0.80,
            ),
            (
                "static: 3 system calls and 1 wake-up per period",
                calls[static] == 3 and round(fleets[static]["wakeups"], 1) == 1,
            ),
        ]
    print()
    for goal, met in goals:
        print(f"- {goal}: {'met' if met else 'MISSED'}")
    print(
        "\nThe sh loop's peak is the shell's own; date and sleep are processes of "
        "their own. Memory per more instance is what each holds of its own: "
        "private pages and page tables."
    )


if __name__ == "__main__":
    main()
