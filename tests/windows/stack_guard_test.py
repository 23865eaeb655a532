#!/usr/bin/env python3
"""The Windows stack guard at work, under wine: a program built as
hestrum.exe is gets a new canary each run, with a zero low byte, and a
smashed stack ends it with STATUS_STACK_BUFFER_OVERRUN before it writes
anything.

Usage: stack_guard_test.py PROBE.exe WINE_RUN
"""

import subprocess
import sys

from test_script import finish

probe, wine_run = sys.argv[1:]
faults = []

canaries = [
    subprocess.run(
        [wine_run, probe, "canary"], capture_output=True, text=True
    ).stdout.strip()
    for _ in range(2)
]
if len(set(canaries)) != 2:
    faults.append(f"two runs had the same canary: {canaries}")
for canary in canaries:
    if len(canary) != 16 or not canary.endswith("00"):
        faults.append(f"canary {canary!r} has no zero low byte")
# Seeded from the clock alone, the top bits would be the same from run to run.
if len({canary[:6] for canary in canaries}) != 2:
    faults.append(f"two runs' canaries share their top 24 bits: {canaries}")

# cmd shows the whole exit code, which wine's own exit status cuts to a byte.
windows_probe = "Z:" + probe.replace("/", "\\")
smashed = subprocess.run(
    [wine_run, "cmd", "/v:on", "/c", f"{windows_probe} & echo !errorlevel!"],
    capture_output=True,
    text=True,
)
status = (
    int(smashed.stdout.strip().splitlines()[-1]) & 0xFFFFFFFF
    if smashed.stdout.strip()
    else None
)
if status != 0xC0000409:
    faults.append(
        f"the smashed program ended with {status and hex(status)}, not 0xc0000409: "
        f"{smashed.stdout!r}"
    )
if smashed.stdout.strip().splitlines()[:-1] or smashed.stderr:
    faults.append(f"the smashed program wrote {smashed.stdout!r} {smashed.stderr!r}")

finish(
    faults,
    f"canaries {canaries[0]} and {canaries[1]}; "
    "the smashed stack ended it with 0xc0000409, silently",
)
