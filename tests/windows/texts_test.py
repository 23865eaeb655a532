#!/usr/bin/env python3
"""Checks the texts of the Windows ZIP as a Windows 7 reader meets them:
each is ASCII, or UTF-8 with a byte-order mark, with CRLF lines; and its
README.txt holds no command of another system and names no file that is
neither in the ZIP nor beside it in the release.

Usage: texts_test.py ZIP VERSION
"""

import re
import sys
import zipfile

from test_script import finish

archive, version = sys.argv[1:]
faults = []
entries = {}
with zipfile.ZipFile(archive) as unpacked:
    for name in unpacked.namelist():
        entries[name] = unpacked.read(name)

for name, data in sorted(entries.items()):
    if name.endswith(".exe"):
        continue
    if data.startswith(b"\xef\xbb\xbf"):
        try:
            data[3:].decode("utf-8")
        except UnicodeDecodeError as error:
            faults.append(f"{name} has a byte-order mark but is not UTF-8: {error}")
    elif any(byte >= 0x80 for byte in data):
        faults.append(f"{name} is neither ASCII nor UTF-8 with a byte-order mark")
    if b"\n" in data.replace(b"\r\n", b""):
        faults.append(f"{name} has a line that does not end in CRLF")

readme = entries.get("README.txt", b"").decode("ascii", "replace")
if not readme:
    faults.append("the ZIP holds no README.txt")
# Words and commands a Windows reader has no use for.
foreign = re.compile(
    r"\b(man|kill|sudo|apt|apt-get|dpkg|bash|sh|podman|docker|journalctl|systemctl|"
    r"sha256sum|tar|chmod|Linux|Debian|POSIX)\b|\.(md|sh)\b|/(usr|etc|bin|tmp)/|\$\w"
)
for number, line in enumerate(readme.splitlines(), 1):
    for match in foreign.finditer(line):
        faults.append(
            f"README.txt:{number}: {match.group()!r}, not for Windows: {line.strip()}"
        )
# Files the release has beside the ZIP, and what running it makes.
beside = {
    f"hestrum-{version}-windows-x86_64.{kind}{suffix}"
    for kind in ("zip", "msi")
    for suffix in ("", ".sha256", ".cdx.json")
}
system = {"cmd.exe", "schtasks.exe", "msiexec.exe", "notice.log"}
for number, line in enumerate(readme.splitlines(), 1):
    for name in re.findall(
        r"[\w@.-]+\.(?:exe|txt|xml|cmd|zip|msi|sha256|json|log|md|ps1|bat)\b", line
    ):
        if name not in entries and name not in beside and name.lower() not in system:
            where = "which is not in the ZIP or beside it"
            faults.append(f"README.txt:{number}: names {name}, {where}")

finish(
    faults,
    f"{len(entries)} entries of the ZIP checked, and its README.txt",
)
