#!/usr/bin/env python3
"""Measures what hestrum costs beside programs that do the same job.

Compares the release build of hestrum, and the static build where there is
one, with a minimal C program (the floor),
a POSIX shell loop around date and sleep, and a Python loop using the logging
module. Each measure is taken from all of them in the same stretch of time,
so that machine noise falls on all alike, and printed as a table with ratios
to the floor; instructions are counted under callgrind. Takes about a minute
and a half.
"""

import argparse
import os
import random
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
SHELL_LOOP = "while :; do date '+%Y/%m/%d %H:%M:%S INFO example.com/register' >&2; sleep 30; done"
PYTHON_LOOP = """import logging, time
logging.basicConfig(format='%(asctime)s INFO %(message)s', datefmt='%Y/%m/%d %H:%M:%S', level=logging.INFO)
while True:
    logging.info('example.com/register')
    time.sleep(30)
"""


class Started:
    """A program started in a session of its own, its standard error a pipe."""

    def __init__(self, command, env=None):
        read, write = os.pipe()
        self.began = time.perf_counter()
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=write, env=env, start_new_session=True)
        os.close(write)
        self.fd = read
        self.pending = b""

    def line(self, timeout):
        """Waits for the next whole line; returns when it was complete."""
        deadline = time.perf_counter() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.perf_counter()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise RuntimeError(f"no line from {self.process.args[0]} within {timeout} s")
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


def first_line_times(programs, rounds):
    times = {name: [] for name, _ in programs}
    for _ in range(rounds):
        order = list(programs)
        random.shuffle(order)
        for name, command in order:
            run = Started(command)
            try:
                times[name].append(run.line(10) - run.began)
            finally:
                run.stop()
    return {name: statistics.median(values) for name, values in times.items()}


def one_period(programs, counter_library, work):
    """Per program, between its first and second line: CPU time, heap
    allocations (the whole process tree), and its peak memory."""
    runs = {}
    for name, command in programs:
        counter = work / f"{len(runs)}.count"
        counter.write_bytes(bytes(8))
        env = dict(os.environ, LD_PRELOAD=str(counter_library), ALLOC_COUNT_FILE=str(counter),
                   PYTHONMALLOC="malloc")
        runs[name] = (Started(command, env), counter)
    results = {}
    try:
        marks = {}
        for name, (run, counter) in runs.items():
            run.line(10)
            marks[name] = (cpu_ns(run.process.pid), int.from_bytes(counter.read_bytes()[:8], "little"))
        for name, (run, counter) in runs.items():
            run.line(PERIOD + 15)
            cpu, allocations = marks[name]
            results[name] = {
                "cpu_ms": (cpu_ns(run.process.pid) - cpu) / 1e6,
                "allocations": int.from_bytes(counter.read_bytes()[:8], "little") - allocations,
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
        runs[name] = (Started(["strace", "-f", "-qq", "-s", "256", "-o", str(trace), "--", *command]), trace)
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
            if call.startswith(("write(", "writev(")) and 'register\\n' in call:
                lines_seen += 1
                if lines_seen == 2:
                    break
        counts[name] = calls
    return counts


def instructions_to_first_line(programs, work):
    """Instructions from exec to the end of the first line, counted by
    callgrind: the same count for the same binary whatever the machine's
    load. The program is ended once it has written its line."""
    counts = {}
    for name, command in programs:
        out = work / f"{len(counts)}.callgrind"
        run = Started(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "--", *command])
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
    floor = work / "floor"
    counter = work / "alloc_count.so"
    subprocess.run(["cc", "-O2", "-o", floor, ROOT / "bench" / "floor.c"], check=True)
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", counter, ROOT / "bench" / "alloc_count.c"], check=True)
    return floor, counter


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--hestrum", default=ROOT / "build" / "release" / "hestrum", type=Path,
                        help="the build to measure (default: the release preset's)")
    parser.add_argument("--static", default=ROOT / "build" / "linux" / "hestrum", type=Path,
                        help="the static build to measure beside it, where it exists "
                             "(default: the linux preset's)")
    parser.add_argument("--rounds", default=30, type=int, help="starts per program for the first line")
    args = parser.parse_args()
    if not args.hestrum.exists():
        sys.exit(f"{args.hestrum} is missing: cmake --preset release && cmake --build --preset release")
    if not shutil.which("strace"):
        sys.exit("strace is missing: apt-get install strace")

    with tempfile.TemporaryDirectory() as directory:
        work = Path(directory)
        floor, counter = build(work)
        programs = [("hestrum", [str(args.hestrum)])]
        executables = {"hestrum": args.hestrum}
        if args.static.exists():
            programs.append(("hestrum (static)", [str(args.static)]))
            executables["hestrum (static)"] = args.static
        programs += [("floor (C)", [str(floor)]), ("sh loop", ["sh", "-c", SHELL_LOOP])]
        executables.update({"floor (C)": floor, "sh loop": Path(shutil.which("sh"))})
        python = shutil.which("python3")
        if python:
            programs.append(("python logging", [python, "-c", PYTHON_LOOP]))
            executables["python logging"] = Path(python)

        print(f"first line: {args.rounds} starts of each, in shuffled order ...", file=sys.stderr)
        first = first_line_times(programs, args.rounds)
        print(f"one period of each, side by side ({PERIOD} s) ...", file=sys.stderr)
        period = one_period(programs, counter, work)
        print(f"one period of each under strace ({PERIOD} s) ...", file=sys.stderr)
        calls = traced_period(programs, work)
        counted = [(name, command) for name, command in programs if name.startswith(("hestrum", "floor"))]
        instructions = {}
        if shutil.which("valgrind"):
            print("instructions to the first line, under callgrind ...", file=sys.stderr)
            instructions = instructions_to_first_line(counted, work)
        sizes = {name: os.path.getsize(os.path.realpath(path)) / 1024 for name, path in executables.items()}

    base = first["floor (C)"], period["floor (C)"]["peak_kib"], instructions.get("floor (C)")
    print("| program | first line (ms) | × floor | instructions to it | × floor | peak RSS (KiB) | × floor "
          "| system calls per period | CPU per period (ms) | heap allocations per line | executable (KiB) |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name, _ in programs:
        p = period[name]
        size = sizes[name]
        counted_here = name in instructions and base[2]
        count = f"{instructions[name]:,} | {instructions[name] / base[2]:.2f}" if counted_here else "– | –"
        # LD_PRELOAD cannot reach into a static binary; it runs the same code.
        allocations = "–" if name.endswith("(static)") else p["allocations"]
        print(f"| {name} | {first[name] * 1000:.2f} | {first[name] / base[0]:.2f} | {count} | {p['peak_kib']} "
              f"| {p['peak_kib'] / base[1]:.2f} | {calls[name]} | {p['cpu_ms']:.3f} | {allocations} "
              f"| {size:.0f} |")

    h = period["hestrum"]
    goals = [
        ("time to first line within 1.15 × floor", first["hestrum"] / base[0] <= 1.15),
        ("peak memory within 1.2 × floor", h["peak_kib"] / base[1] <= 1.2),
        ("at most 3 system calls per period", calls["hestrum"] <= 3),
        ("no heap allocation per line", h["allocations"] == 0),
    ]
    if "hestrum (static)" in period:
        s = period["hestrum (static)"]
        goals += [
            ("static: time to first line within 0.85 × floor", first["hestrum (static)"] / base[0] <= 0.85),
            ("static: peak memory within 0.6 × floor", s["peak_kib"] / base[1] <= 0.6),
            ("static: at most 3 system calls per period", calls["hestrum (static)"] <= 3),
        ]
        if "hestrum (static)" in instructions and base[2]:
            goals.append(("static: instructions to the first line within 0.55 × floor",
                          instructions["hestrum (static)"] / base[2] <= 0.55))
    print()
    for goal, met in goals:
        print(f"- {goal}: {'met' if met else 'MISSED'}")
    print("\nThe sh loop's peak is the shell's own; date and sleep are processes of their own. "
          "CPU time counts the children a program has reaped, in clock ticks.")


if __name__ == "__main__":
    main()
