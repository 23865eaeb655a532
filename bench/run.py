#!/usr/bin/env python3
"""Measures what hestrum costs beside programs that do the same job.

Compares the release build of hestrum, and the static build on musl where
there is one, with a minimal C program doing the same job (the floor), the
least a program can be that writes a constant line through raw system calls
(the bare program, no floor for the job but the cost of a start), a POSIX
shell loop around date and sleep, and a loop in Debian's Python using the
logging module. Each measure is taken from all of them in the same stretch
of time, so that machine noise falls on all alike, and printed as a table
with ratios to the floor, under the machine and the commit it was taken on:
the time to the first line by a C harness (first_line.c), instructions to
it under callgrind, and, over a fleet of instances of each, the memory each
more instance costs and its CPU time and wake-ups a period.
Takes about five minutes.
"""

import argparse
import fcntl
import os
import platform
import re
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
# Debian's own, whatever else the user's PATH puts first.
PYTHON = Path("/usr/bin/python3")
SHELL = Path("/bin/sh")
SHELL_LOOP = (
    "while :; do date '+%Y/%m/%d %H:%M:%S INFO example.com/register' >&2; "
    "sleep 30; done"
)
PYTHON_LOOP = """import logging, time
logging.basicConfig(format='%(asctime)s INFO %(message)s',
                    datefmt='%Y/%m/%d %H:%M:%S', level=logging.INFO)
while True:
    logging.info('example.com/register')
    time.sleep(30)
"""
# How long any one step may take on a loaded machine before it is taken as
# hung: nothing here waits without a bound.
STEP_TIMEOUT = 60
# The static build's row: musl's, linked whole into the executable.
STATIC = "hestrum (static, musl)"
# x86-64's numbers for the calls that write a line.
WRITE_CALLS = {1, 20}  # write, writev


def default_signals():
    """Run in each child before exec: every signal at its default and none
    blocked, whatever this script was started with. A background job of a
    script ignores SIGINT, and what is ignored survives exec."""
    signal.pthread_sigmask(signal.SIG_SETMASK, [])
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE):
        signal.signal(number, signal.SIG_DFL)


def spawn(command, stderr, env):
    return subprocess.Popen(
        command,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=stderr,
        env=env,
        start_new_session=True,
        preexec_fn=default_signals,
    )


def end(process):
    """Kills the process's session and reaps it."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait(STEP_TIMEOUT)


class Started:
    """A program started in a session of its own, its standard error a pipe."""

    def __init__(self, command, env):
        read, write = os.pipe()
        self.process = spawn(command, write, env)
        os.close(write)
        self.fd = read
        self.pending = b""

    def line(self, timeout):
        """Waits for the next whole line."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                name = self.process.args[0]
                raise RuntimeError(f"no line from {name} within {timeout} s")
            chunk = os.read(self.fd, 4096)
            if not chunk:
                raise RuntimeError(f"{self.process.args[0]} closed standard error")
            self.pending += chunk
        self.pending = self.pending.split(b"\n", 1)[1]

    def stop(self):
        end(self.process)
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


def percentiles(values):
    """The 10th percentile, the median and the 90th percentile."""
    ordered = sorted(values)
    return tuple(ordered[len(ordered) * tenth // 10] for tenth in (1, 5, 9))


def first_line_times(programs, rounds, harness):
    """Per program, p10, median and p90 seconds from start to the first line."""
    command = [str(harness), str(rounds)]
    for _, program in programs:
        command += ["--", *program]
    # A start takes a few ms; allow a hundred times that.
    timeout = STEP_TIMEOUT + rounds * len(programs)
    # Ended by SIGTERM, not SIGKILL, if it overruns: it then ends the
    # program it is timing, which is in a process group of its own.
    harness_run = subprocess.Popen(
        command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
    )
    try:
        printed, complaint = harness_run.communicate(timeout=timeout)
    finally:
        if harness_run.poll() is None:
            harness_run.terminate()
            harness_run.wait(STEP_TIMEOUT)
    if harness_run.returncode != 0:
        raise RuntimeError(f"first_line failed: {complaint.strip()}")
    return {
        name: tuple(float(v) / 1000 for v in line.split())
        for (name, _), line in zip(programs, printed.splitlines())
    }


def fleet(programs, count, periods):
    """Per program, over count instances with standard error on /dev/null:
    the private memory and page tables each instance holds, and its CPU time
    (p10, median and p90, in ms) and wake-ups over each of periods periods.

    The instances are started one by one across a whole period, the
    programs taking turns, so that their wake-ups are spread over it as
    those of programs started independently would be: hundreds waking at
    the same moment would measure contention for the processors instead."""
    instances = {name: [] for name, _ in programs}
    gap = PERIOD / (count * len(programs))
    try:
        for _ in range(count):
            for name, command in programs:
                instances[name].append(spawn(command, subprocess.DEVNULL, {}))
                time.sleep(gap)
        time.sleep(3)  # every first line written

        def sample(process):
            proc = Path(f"/proc/{process.pid}")
            status = (proc / "status").read_text().splitlines()
            fields = dict(line.split(":", 1) for line in status if ":" in line)
            rollup = (proc / "smaps_rollup").read_text().splitlines()
            private = sum(
                int(line.split()[1]) for line in rollup if line.startswith("Private_")
            )
            return {
                "kib": private + int(fields["VmPTE"].split()[0]),
                "run_ns": int((proc / "schedstat").read_text().split()[0]),
                "sleeps": int(fields["voluntary_ctxt_switches"]),
            }

        # Sampled in the order started, so that each instance's stretch
        # between its two samples is as long as every other's.
        order = [(name, index) for index in range(count) for name, _ in programs]
        before = {key: sample(instances[key[0]][key[1]]) for key in order}
        time.sleep(periods * PERIOD)
        after = {key: sample(instances[key[0]][key[1]]) for key in order}
    finally:
        for group in instances.values():
            for process in group:
                end(process)
    results = {}
    for name in instances:
        pairs = [(before[key], after[key]) for key in order if key[0] == name]
        cpu = [(a["run_ns"] - b["run_ns"]) / periods / 1e6 for b, a in pairs]
        results[name] = {
            "kib": statistics.mean(b["kib"] for b, _ in pairs),
            "cpu_ms": percentiles(cpu),
            "wakeups": statistics.mean(a["sleeps"] - b["sleeps"] for b, a in pairs)
            / periods,
        }
    return results


def one_period(programs, counter_library, work):
    """Per program, between its first and second line: CPU time, heap
    allocations (the whole process tree), and its peak memory."""
    runs = {}
    results = {}
    try:
        for name, command in programs:
            counter = work / f"{len(runs)}.count"
            counter.write_bytes(bytes(8))
            env = {
                "LD_PRELOAD": str(counter_library),
                "ALLOC_COUNT_FILE": str(counter),
                "PYTHONMALLOC": "malloc",
            }
            runs[name] = (Started(command, env), counter)

        def allocations(counter):
            return int.from_bytes(counter.read_bytes()[:8], "little")

        marks = {}
        for name, (run, counter) in runs.items():
            run.line(10)
            marks[name] = (cpu_ns(run.process.pid), allocations(counter))
        for name, (run, counter) in runs.items():
            run.line(PERIOD + 15)
            cpu, allocated = marks[name]
            results[name] = {
                "cpu_ms": (cpu_ns(run.process.pid) - cpu) / 1e6,
                "allocations": allocations(counter) - allocated,
                "peak_kib": peak_kib(run.process.pid),
            }
    finally:
        for run, _ in runs.values():
            run.stop()
    return results


def traced_period(programs, work):
    """System calls between the first and the second line, under strace."""
    runs = {}
    try:
        for name, command in programs:
            trace = work / f"{len(runs)}.trace"
            strace = ["strace", "-f", "-qq", "-s", "256", "-o", str(trace), "--"]
            runs[name] = (Started(strace + command, {}), trace)
        for run, _ in runs.values():
            run.line(10)
        for run, _ in runs.values():
            run.line(PERIOD + 15)
    finally:
        for run, _ in runs.values():
            # strace writes out what it holds only when it ends by itself.
            run.process.send_signal(signal.SIGTERM)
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
        if lines_seen < 2:
            raise RuntimeError(f"strace's record of {name} holds no second line")
        counts[name] = calls
    return counts


def valgrind():
    """Valgrind itself: Debian's valgrind is a script that sets
    LD_LIBRARY_PATH and GLIBCXX_FORCE_NEW for the program and runs
    valgrind.bin beside it."""
    found = Path(shutil.which("valgrind")).resolve()
    real = found.with_name(found.name + ".bin")
    return real if found.read_bytes()[:2] == b"#!" and real.exists() else found


def full_pipe():
    """A pipe that holds no more, so that the first write to it blocks."""
    read, write = os.pipe()
    fcntl.fcntl(write, fcntl.F_SETPIPE_SZ, os.sysconf("SC_PAGE_SIZE"))
    os.set_blocking(write, False)
    held = 0
    try:
        while True:
            held += os.write(write, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(write, True)
    return read, write, held


def blocked_writing_stderr(pid):
    fields = Path(f"/proc/{pid}/syscall").read_text().split()
    return (
        fields[0].isdigit()
        and int(fields[0]) in WRITE_CALLS
        and int(fields[1], 16) == 2
    )


def instructions_to_first_line(programs, work):
    """Instructions from exec up to the write of the first line, counted by
    callgrind: the same count for the same binary whatever the machine's
    load, and, with an empty environment, whoever runs it; the C library's
    start reads every variable.

    Standard error is a full pipe, so the program's first write to it
    blocks; once the program is seen blocked there it is ended by SIGTERM,
    on which callgrind writes out its count. Not one instruction after the
    write is counted, nor any of valgrind's own output, which goes to a
    file."""
    counts = {}
    for name, command in programs:
        out, log = (work / f"{len(counts)}.{kind}" for kind in ("callgrind", "log"))
        read, write, held = full_pipe()
        process = spawn(
            [
                str(valgrind()),
                "--tool=callgrind",
                f"--callgrind-out-file={out}",
                f"--log-file={log}",
                "--",
                *command,
            ],
            write,
            {},
        )
        os.close(write)
        try:
            deadline = time.monotonic() + STEP_TIMEOUT
            while not blocked_writing_stderr(process.pid):
                if process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"{name} wrote no line under callgrind")
                time.sleep(0.001)
            process.send_signal(signal.SIGTERM)
            ended = process.wait(STEP_TIMEOUT)
            os.set_blocking(read, False)
            if ended != -signal.SIGTERM or os.read(read, held + 1) != b"x" * held:
                raise RuntimeError(f"{name} did not end at its first line: {log}")
        finally:
            if process.returncode is None:
                end(process)
            os.close(read)
        for entry in out.read_text().splitlines():
            if entry.startswith("summary:"):
                counts[name] = int(entry.split()[1])
    return counts


def emulated_instructions(emulator, executable, work):
    """Instructions from exec up to the first write to standard error of an
    executable for another processor, under qemu's user mode: one
    instruction a translated block, each logged as it runs, with the system
    calls in the same log, so that the count stops where the write is."""
    log = work / "emulated.log"
    trace = ["-singlestep", "-d", "exec,nochain", "-strace", "-D", str(log)]
    run = Started([emulator, *trace, str(executable)], {})
    try:
        run.line(STEP_TIMEOUT)
    finally:
        run.stop()
    count = 0
    with log.open(errors="replace") as entries:
        for entry in entries:
            if entry.startswith("Trace "):
                count += 1
            elif " write(2," in entry:
                return count
    raise RuntimeError(f"qemu's log of {executable} holds no write")


def build(work):
    names = ("floor", "bare", "alloc_count.so", "first_line")
    floor, bare, counter, harness = (work / name for name in names)
    bench = ROOT / "bench"
    bare_flags = ["-static", "-nostdlib", "-fno-stack-protector", "-fno-pie", "-no-pie"]
    for command in (
        ["-o", floor, bench / "floor.c"],
        [*bare_flags, "-o", bare, bench / "bare.c"],
        ["-shared", "-fPIC", "-o", counter, bench / "alloc_count.c"],
        ["-o", harness, bench / "first_line.c"],
    ):
        subprocess.run(["cc", "-O2", *command], check=True, timeout=STEP_TIMEOUT)
    return floor, bare, counter, harness


def stripped_kib(executable, out, strip="strip"):
    """The size the executable would have stripped as the .deb strips it,
    of its symbols and the compiler's notes; the copy is written to out."""
    subprocess.run(
        [
            strip,
            "--remove-section=.comment",
            "--remove-section=.note",
            "--strip-unneeded",
            "-o",
            str(out),
            str(executable),
        ],
        check=True,
        timeout=STEP_TIMEOUT,
    )
    return out.stat().st_size / 1024


def zone():
    """The zone setting every program here reads, none having TZ: what it
    costs to read differs from zone to zone, and between hestrum's reader
    and the C library's."""
    setting = Path("/etc/localtime")
    try:
        target = setting.resolve(strict=True)
        size = target.stat().st_size
    except OSError:
        return f"zone: none ({setting} missing, so UTC)"
    if "zoneinfo/" in str(target):
        name = str(target).rsplit("zoneinfo/", 1)[1]
    else:
        named = Path("/etc/timezone")
        name = named.read_text().strip() if named.exists() else "unnamed"
    return f"zone: {name} ({setting}, {size} bytes), TZ unset in every program"


def output(command):
    try:
        return subprocess.run(
            command, capture_output=True, text=True, timeout=STEP_TIMEOUT
        ).stdout.strip()
    except OSError:
        return ""


def machine(executable):
    """What the numbers were taken on, as lines to print above them."""
    cpuinfo = Path("/proc/cpuinfo").read_text()
    model = re.search(r"^model name\s*:\s*(.*)$", cpuinfo, re.M)
    hypervisor = re.search(r"^flags\s*:.*\bhypervisor\b", cpuinfo, re.M)
    vm = output(["systemd-detect-virt", "--vm"])
    container = output(["systemd-detect-virt", "--container"])
    if vm and vm != "none":
        virtual = f"yes, {vm}"
    else:
        virtual = "yes, hypervisor unnamed" if hypervisor else "no"
    if container and container != "none":
        virtual += f", in a {container} container"
    glibc = os.confstr("CS_GNU_LIBC_VERSION")
    package = output(["dpkg-query", "-W", "-f=${Version}", "libc6"])
    musl = output(["dpkg-query", "-W", "-f=${Version}", "musl-dev"])
    built_by = re.search(rb"GCC: \([^)]*\) [\d.]+", executable.read_bytes())
    commit = output(["git", "-C", str(ROOT), "describe", "--always", "--dirty"])
    return [
        f"processor: {model.group(1) if model else platform.machine()}, "
        f"{os.cpu_count()} logical processors",
        f"virtualised: {virtual}",
        f"kernel: {platform.system()} {platform.release()}",
        f"C library: {glibc}"
        + (f" (Debian {package})" if package else "")
        + (f"; the static build's: musl (Debian musl-dev {musl})" if musl else ""),
        f"compiler: {output(['cc', '--version']).splitlines()[0]}; hestrum built by "
        + (built_by.group().decode() if built_by else "an unknown compiler"),
        zone(),
        f"commit: {commit or 'unknown'}",
        f"load average (1 min) at start: {os.getloadavg()[0]:.2f}",
    ]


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
        help="the static build on musl to measure beside it, where it exists "
        "(default: the linux preset's)",
    )
    parser.add_argument(
        "--aarch64",
        default=ROOT / "build" / "linux-aarch64" / "hestrum",
        type=Path,
        help="the static aarch64 build, whose size and instructions are "
        "taken under qemu where both exist (default: the linux-aarch64 preset's)",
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
    packages = {
        "strace": "strace",
        "valgrind": "valgrind",
        "cc": "gcc",
        "strip": "binutils",
    }
    for tool, package in packages.items():
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: apt-get install {package}")
    about = machine(args.hestrum)

    with tempfile.TemporaryDirectory() as directory:
        work = Path(directory)
        floor, bare, counter, harness = build(work)
        programs = [("hestrum", [str(args.hestrum)])]
        if args.static.exists():
            programs.append((STATIC, [str(args.static)]))
        programs += [
            ("floor", [str(floor)]),
            ("bare (raw calls)", [str(bare)]),
            ("sh loop", [str(SHELL), "-c", SHELL_LOOP]),
        ]
        if PYTHON.exists():
            programs.append(("python logging", [str(PYTHON), "-c", PYTHON_LOOP]))
        else:
            print(f"{PYTHON} is missing: no Python row", file=sys.stderr)
        executables = {name: Path(command[0]) for name, command in programs}
        compiled = [
            entry
            for entry in programs
            if entry[0].startswith(("hestrum", "floor", "bare"))
        ]

        def step(text):
            print(text, "...", file=sys.stderr, flush=True)

        step(f"first line: {args.rounds} starts of each, taking turns")
        first = first_line_times(programs, args.rounds, harness)
        step(f"one period of each, side by side ({PERIOD} s)")
        period = one_period(programs, counter, work)
        step(f"one period of each under strace ({PERIOD} s)")
        calls = traced_period(programs, work)
        step(f"{args.instances} instances of each compiled program, over a period")
        fleets = fleet(compiled, args.instances, 2)
        step("instructions to the first line, under callgrind")
        instructions = instructions_to_first_line(compiled, work)
        sizes = {
            name: (
                os.path.getsize(os.path.realpath(path)) / 1024,
                stripped_kib(Path(os.path.realpath(path)), work / f"{index}.stripped"),
            )
            for index, (name, path) in enumerate(executables.items())
        }
        emulator = shutil.which("qemu-aarch64")
        arm = None
        if args.aarch64.exists() and emulator:
            step("the aarch64 build's instructions to the first line, under qemu")
            arm = (
                emulated_instructions(emulator, args.aarch64, work),
                stripped_kib(args.aarch64, work / "aarch64", "aarch64-linux-gnu-strip"),
            )
    about.append(f"load average (1 min) at end: {os.getloadavg()[0]:.2f}")
    print_table(programs, about, first, period, calls, fleets, instructions, sizes)
    if arm:
        print()
        print(
            f"- static, aarch64 under qemu: {arm[0]:,} instructions to the first "
            f"line; {arm[1]:.0f} KiB stripped"
        )


def print_table(programs, about, first, period, calls, fleets, instructions, sizes):
    floor = "floor"

    def ratio(value, base):
        return f"{value / base:.2f}" if base else "–"

    for line in about:
        print(f"- {line}")
    print()
    print(
        "| program | first line, median (ms) | p10–p90 (ms) | × floor | × bare "
        "| instructions to it | × floor | memory per more instance (KiB) | × floor "
        "| peak RSS (KiB) | system calls per period | CPU per period, median (µs) "
        "| p10–p90 (µs) | wake-ups per period | heap allocations per line "
        "| executable as built (KiB) | stripped (KiB) |"
    )
    print("|---" + "|---:" * 16 + "|")
    for name, _ in programs:
        low, median, high = first[name]
        p = period[name]
        cells = [
            name,
            f"{median * 1000:.3f}",
            f"{low * 1000:.3f}–{high * 1000:.3f}",
            ratio(median, first[floor][1]),
            ratio(median, first["bare (raw calls)"][1]),
        ]
        if name in instructions:
            count = instructions[name]
            cells += [f"{count:,}", ratio(count, instructions[floor])]
        else:
            cells += ["–", "–"]
        f = fleets.get(name)
        if f:
            cells += [f"{f['kib']:.0f}", ratio(f["kib"], fleets[floor]["kib"])]
        else:
            cells += ["–", "–"]
        cells += [str(p["peak_kib"]), str(calls[name])]
        # The fleet's CPU comes from the scheduler's own count; the sh
        # loop's and Python's from one instance, their children included.
        if f:
            low, median, high = (ms * 1000 for ms in f["cpu_ms"])
            cells += [f"{median:.0f}", f"{low:.0f}–{high:.0f}", f"{f['wakeups']:.2f}"]
        else:
            cells += [f"{p['cpu_ms'] * 1000:.0f}", "–", "–"]
        # LD_PRELOAD cannot reach into a static binary; it runs the same code.
        static = name == STATIC or name.startswith("bare")
        built, stripped = sizes[name]
        cells += ["–" if static else str(p["allocations"]), f"{built:.0f}"]
        cells.append(f"{stripped:.0f}")
        print("| " + " | ".join(cells) + " |")

    def against_floor(name, table, key=None):
        value, base = table[name], table[floor]
        return (value[key] / base[key]) if key else value / base

    def quiet(name):
        return calls[name] == 3 and round(fleets[name]["wakeups"], 1) == 1

    goals = [
        (
            "instructions to the first line at most 1.05 × floor",
            against_floor("hestrum", instructions) <= 1.05,
        ),
        ("executable at most 64 KiB as built", sizes["hestrum"][0] <= 64),
        ("3 system calls and 1 wake-up per period", quiet("hestrum")),
        ("no heap allocation per line", period["hestrum"]["allocations"] == 0),
    ]
    if STATIC in first:
        goals += [
            (
                "static: time to the first line at most 0.35 × floor",
                first[STATIC][1] / first[floor][1] <= 0.35,
            ),
            (
                "static: memory per more instance at most 0.30 × floor",
                against_floor(STATIC, fleets, "kib") <= 0.30,
            ),
            ("static: at most 64 KiB stripped", sizes[STATIC][1] <= 64),
            ("static: 3 system calls and 1 wake-up per period", quiet(STATIC)),
        ]
    print()
    for goal, met in goals:
        print(f"- {goal}: {'met' if met else 'MISSED'}")


if __name__ == "__main__":
    main()
