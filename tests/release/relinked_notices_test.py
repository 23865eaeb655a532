#!/usr/bin/env python3
"""A binary relinked with a C library of one's own, which no Debian package
holds, still gets its notices, copyright file and SBOM: each names that
library as from no Debian package, beside the packages the rest came from,
instead of stopping.

The link map is a small one written here: the system's start files and a
libc.a copied out of its package.

Usage: relinked_notices_test.py PACKAGING COPYRIGHT_BASE WORK
PACKAGING is the folder of notices.py and sbom.py.
"""

import json
import shutil
import subprocess
import sys
from pathlib import Path

from test_script import finish

packaging, base, work = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
faults = []
shutil.rmtree(work, ignore_errors=True)
(work / "changed").mkdir(parents=True)
libc = subprocess.run(
    ["gcc", "-print-file-name=libc.a"], capture_output=True, text=True
).stdout.strip()
start = subprocess.run(
    ["gcc", "-print-file-name=crti.o"], capture_output=True, text=True
).stdout.strip()
if not Path(libc).is_file() or not Path(start).is_file():
    sys.exit(f"FAILED: gcc names no libc.a or crti.o ({libc}, {start})")
shutil.copy(libc, work / "changed" / "libc.a")
(work / "hestrum.map").write_text(
    f"LOAD {start}\n{work}/changed/libc.a(printf.o)\n"
    "                              puts\n"
)
artifact = work / "hestrum.tar.gz"
artifact.write_bytes(b"an artifact\n")
out = work / "out"
notices = [packaging / "notices.py", "--version", "1.0.0", "--out", out]
sbom = [packaging / "sbom.py", "--version", "1.0.0", out / artifact.name]
out.mkdir()
shutil.copy(artifact, out)
for command in (notices, notices + ["--debian", base], sbom):
    run = subprocess.run(
        [sys.executable, *command, f"amd64={work}/hestrum.map"],
        capture_output=True,
        text=True,
    )
    if run.returncode != 0:
        faults.append(f"{' '.join(map(str, command))} stopped: {run.stderr.strip()}")
notice = (out / "NOTICE").read_text() if (out / "NOTICE").exists() else ""
if "libc.a, from no Debian package" not in notice or "libc6-dev " not in notice:
    faults.append(
        "the NOTICE does not name libc.a as from no Debian package beside "
        f"libc6-dev:\n{notice}"
    )
copyright = (out / "copyright").read_text() if (out / "copyright").exists() else ""
if "libc.a, from no Debian package" not in copyright:
    faults.append(
        "the copyright file does not name libc.a as from no Debian package:\n"
        + copyright
    )
sbom_path = out / "hestrum.tar.gz.cdx.json"
sbom = json.loads(sbom_path.read_text()) if sbom_path.exists() else {"components": []}
own = [c for c in sbom["components"] if c["name"] == "libc.a"]
if len(own) != 1 or "purl" in own[0]:
    faults.append(f"the SBOM names libc.a as {own}, not once as a file of no package")
shutil.rmtree(work)
finish(
    faults,
    "a library of no package is named as such in the notices, the copyright file "
    "and the SBOM",
)
