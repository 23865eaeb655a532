#!/usr/bin/env python3
"""The notices an artifact carries name each package whose code the binary
holds at the version and architecture dpkg-query reports on this machine,
which built it, or in the root of its own the build linked against, and
carry every text they name.

Usage: notices_test.py DOC_DIR | THIRD-PARTY-NOTICES.txt [ROOT]
"""

import re
import subprocess
import sys
from pathlib import Path

from test_script import finish

where = Path(sys.argv[1])
roots = [[]] + [[f"--admindir={root}/var/lib/dpkg"] for root in sys.argv[2:]]
faults = []
if where.is_dir():
    notice = (where / "NOTICE").read_text()
    present = {path.name for path in (where / "licenses").iterdir()}
else:
    notice = where.read_bytes().decode("utf-8-sig").replace("\r\n", "\n")
    present = set(re.findall(r"^={78}\n(\S+)\n={78}$", notice, re.M))
named = re.findall(
    r"^(\S+) (\S+) \((\S+)\), from the Debian source package (\S+) (\S+)$",
    notice,
    re.M,
)
if not named:
    faults.append("the notices name no package")
for package, version, architecture, source, source_version in named:
    facts = [
        subprocess.run(
            [
                "dpkg-query",
                *root,
                "-W",
                "-f=${Version} ${source:Package} ${source:Version}",
                f"{package}:{architecture}",
            ],
            capture_output=True,
            text=True,
        ).stdout
        for root in roots
    ]
    if f"{version} {source} {source_version}" not in facts:
        faults.append(
            f"{package}:{architecture} named at {version} ({source} {source_version});"
            f" dpkg-query says {facts!r}"
        )
for texts in re.findall(r"^  copyright and licence: (.*)$", notice, re.M):
    for text in texts.split(", "):
        if text not in present and not (
            text.startswith("/usr/share/common-licenses/") and Path(text).is_file()
        ):
            faults.append(f"the notices name {text}, which is not there")
finish(
    faults,
    f"{len(named)} packages named at their versions, with {len(present)} texts",
)
