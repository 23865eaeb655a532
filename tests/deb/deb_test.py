#!/usr/bin/python3
"""The Debian package as Debian's own tools read it. Its copyright file, by
python3-debian's parser: the one paragraph that applies to usr/bin/hestrum
names Expat, hestrum's licence, and the licence of each source package the
binary holds code of (its Static-Built-Using), each of which has a License
paragraph of its own. Its Installed-Size: what dpkg-gencontrol counts from
the files it holds, unpacked here.

Usage: deb_test.py DEB WORK
"""

import re
import shutil
import subprocess
import sys
from pathlib import Path

from debian.copyright import Copyright

from test_script import finish

# The licence of the code of each source package a binary may hold, as
# Debian's copyright files name it.
LICENCES = [
    (r"glibc", "LGPL-2.1+"),
    (r"gcc-[0-9]+", "GPL-3+ with GCC-exception-3.1 exception"),
]

deb, work = Path(sys.argv[1]), Path(sys.argv[2])
faults = []
shutil.rmtree(work, ignore_errors=True)
unpacked = work / "debian" / "hestrum"
unpacked.mkdir(parents=True)
subprocess.run(["dpkg-deb", "--extract", str(deb), str(unpacked)], check=True)

with open(unpacked / "usr/share/doc/hestrum/copyright") as text:
    copyright = Copyright(text)
paragraph = copyright.find_files_paragraph("usr/bin/hestrum")
read = paragraph.license.synopsis if paragraph else None
named = set(re.split(r" and ", paragraph.license.synopsis)) if paragraph else set()
built_using = subprocess.run(
    ["dpkg-deb", "--field", str(deb), "Static-Built-Using"],
    capture_output=True,
    text=True,
    check=True,
).stdout
sources = re.findall(r"([^\s,()]+) \(= [^)]+\)", built_using)
wanted = {"Expat"}
for source in sources:
    licence = next(
        (licence for pattern, licence in LICENCES if re.fullmatch(pattern, source)),
        None,
    )
    if licence is None:
        faults.append(f"this test knows no licence of {source}'s code")
    wanted.add(licence)
if named != wanted:
    faults.append(
        f"usr/bin/hestrum is read as {read!r}, not as naming "
        f"{sorted(wanted, key=str)} (Static-Built-Using: {built_using.strip()})"
    )
own = [p for p in copyright.all_files_paragraphs() if "usr/bin/hestrum" in p.files]
if len(own) != 1:
    faults.append(f"{len(own)} paragraphs name usr/bin/hestrum")
standalone = {p.license.synopsis for p in copyright.all_license_paragraphs()}
for licence in named - standalone:
    faults.append(f"no License paragraph of {licence}")

# dpkg-gencontrol counts the size itself where no substitution gives it.
(work / "debian" / "control").write_text(
    "Source: hestrum\nMaintainer: Test <test@example.com>\n\n"
    "Package: hestrum\nArchitecture: any\nDescription: test\n test\n"
)
(work / "debian" / "changelog").write_text(
    "hestrum (1.0.0-1) unstable; urgency=medium\n\n  * Test.\n\n"
    " -- Test <test@example.com>  Sun, 20 Dec 2026 00:00:00 +0000\n"
)
counted = subprocess.run(
    ["dpkg-gencontrol", "-phestrum", f"-P{unpacked}", "-O"],
    cwd=work,
    capture_output=True,
    text=True,
)
dpkg_size = re.search(r"^Installed-Size: (\d+)$", counted.stdout, re.M)
size = subprocess.run(
    ["dpkg-deb", "--field", str(deb), "Installed-Size"],
    capture_output=True,
    text=True,
    check=True,
).stdout.strip()
if not dpkg_size:
    faults.append(f"dpkg-gencontrol counted no size: {counted.stderr.strip()}")
elif dpkg_size.group(1) != size:
    faults.append(
        f"Installed-Size is {size}; dpkg-gencontrol counts {dpkg_size.group(1)}"
    )
shutil.rmtree(work)
finish(faults, f"usr/bin/hestrum: {read}; Installed-Size {size}")
