#!/usr/bin/env python3
"""Prints what an MSI holds, as msitools reads it: each table, rows sorted,
and the SHA-256 of each file msiextract takes out of it. Two MSIs signed
from the same build differ in their signatures' timestamps only, so their
listings are the same; a changed row or file shows.

Usage: msi_contents.py MSI
"""

import hashlib
import subprocess
import sys
import tempfile
from pathlib import Path

package = Path(sys.argv[1]).resolve()
with tempfile.TemporaryDirectory() as work:

    def run(*command):
        # msiinfo writes a table's streams into the folder it runs in.
        return subprocess.run(
            command, capture_output=True, text=True, check=True, cwd=work
        ).stdout

    for table in sorted(run("msiinfo", "tables", str(package)).split()):
        if table == "_SummaryInformation":
            continue
        lines = run("msiinfo", "export", str(package), table).splitlines()
        print(f"table {table}", *lines[:3], *sorted(lines[3:]), sep="\n  ")
    for stream in sorted(Path(work).rglob("*")):
        if stream.is_file():
            digest = hashlib.sha256(stream.read_bytes()).hexdigest()
            print(f"stream {stream.relative_to(work)} {digest}")
    extracted = Path(work) / "extracted"
    run("msiextract", "-C", str(extracted), str(package))
    for path in sorted(extracted.rglob("*")):
        if path.is_file():
            digest = hashlib.sha256(path.read_bytes()).hexdigest()
            print(f"file {path.relative_to(extracted)} {digest}")
    # The summary but for what a signature never touches: all of it.
    print(run("msiinfo", "suminfo", str(package)))
