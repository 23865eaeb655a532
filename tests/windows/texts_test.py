#!/usr/bin/env python3
"""Checks the texts of the Windows ZIP as a Windows 7 reader meets them:
each is ASCII, or UTF-8 with a byte-order mark, with CRLF lines; and its
README.txt holds no command of another system and names no file that is
neither in the ZIP nor beside it in the release, and gives each
administrator's step as a fleet runs it, in cmd and in PowerShell.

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
    r"sha256sum|tar|chmod|Linux|Debian|POSIX)\b|\.(md|sh)\b|/(usr|etc|bin|tmp)/|"
    # A shell's variable; PowerShell's $env: is Windows' own.
    r"\$(?!env:)\w"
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

# The administrator's steps, as a fleet runs them.
lines = readme.splitlines()
for rule, what in [
    (
        lambda line: "msiexec" not in line
        or "/norestart" in line
        or "Start-Process" in line,
        "an msiexec with no /norestart",
    ),
    (
        lambda line: "schtasks /create" not in line or line.rstrip().endswith("/f"),
        "a schtasks /create that asks before it replaces",
    ),
    (
        lambda line: not re.search(r'^\s*mkdir "%', line),
        "a bare mkdir, which fails where the folder is there",
    ),
]:
    for number, line in enumerate(lines, 1):
        if not rule(line):
            faults.append(f"README.txt:{number}: {what}: {line.strip()}")
for needed, what in [
    ("'/i hestrum-", "the install from PowerShell"),
    ("3010", "what exit code 3010 means"),
    ("side by side", "that builds between releases install side by side"),
    ("%ProgramW6432%", "the 64-bit folder for a 32-bit deployment agent"),
    ("Sysnative", "the 64-bit tools for a 32-bit deployment agent"),
    (
        '/FI "USERNAME eq NT AUTHORITY\\LOCAL SERVICE" /IM hestrum.exe',
        "ending the boot task's copy",
    ),
    (
        'New-Item -ItemType Directory -Force "$env:ProgramData\\hestrum"',
        "the boot folder from PowerShell",
    ),
    ("BOOTTASK=1", "the MSI's boot task"),
    ("LOGONTASK=1", "the MSI's logon task"),
]:
    if needed not in readme:
        faults.append(f"README.txt does not give {what} ({needed})")
# Each command that redirects into a file comes just after one that makes
# the user's folder: after an MSI install, nothing has made it.
for number, line in enumerate(lines, 1):
    if line.startswith("    ") and "2>>" in line:
        before = lines[max(0, number - 4) : number - 1]
        if not any('mkdir "%LOCALAPPDATA%\\hestrum"' in made for made in before):
            faults.append(f"README.txt:{number}: a redirect before the folder is made")

finish(
    faults,
    f"{len(entries)} entries of the ZIP checked, and its README.txt",
)
