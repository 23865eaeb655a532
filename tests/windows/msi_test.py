#!/usr/bin/env python3
"""Checks the MSI as an administrator deploying it relies on: per machine,
64-bit, the upgrade code every release keeps and the codes its version
gives; the very bytes of the ZIP; and under wine's msiexec, a silent
install into Program Files whose hestrum.exe runs, a later version that
replaces it, an earlier one that is refused, and a removal that leaves no
file and no registry key behind.

What only a real Windows shows: Group Policy, Intune or Configuration
Manager deploying it, Windows Installer's own rules (ICE validation), and
an upgrade while hestrum is running.

Usage: msi_test.py MSI ZIP MSI_SCRIPT WINE_RUN VERSION EPOCH WORK_DIR
"""

import filecmp
import os
import re
import select
import shutil
import subprocess
import sys
import time
import uuid
import zipfile
from pathlib import Path

import wine_session

msi, archive, msi_script, wine_run, version, epoch, work = sys.argv[1:]
work = Path(work)
# Never to change: it is how Windows Installer knows a later hestrum for
# the same product.
UPGRADE_CODE = "{6B3C4A0E-5F0E-4C7D-9F55-0D7B4E1C2A10}"
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
faults = []


def expect(ok, what):
    if not ok:
        faults.append(what)


def run(*command, **kwargs):
    return subprocess.run(
        command, capture_output=True, text=True, timeout=120, **kwargs
    )


def wine(*args):
    return wine_session.call(wine_run, *args)


def properties(package):
    table = run("msiinfo", "export", str(package), "Property").stdout
    return dict(line.split("\t", 1) for line in table.splitlines()[3:])


def summary(package):
    text = run("msiinfo", "suminfo", str(package)).stdout
    return dict(re.findall(r"^([^:]+): (.*)$", text, re.M))


def made_again(name, next_version, product_version):
    """An MSI of a version, made from the same ZIP as the release's."""
    out = work / name
    arguments = ["--zip", archive, "--version", next_version]
    arguments += ["--product-version", product_version, "--out", str(out)]
    made = run(
        sys.executable,
        msi_script,
        *arguments,
        env=dict(
            os.environ,
            SOURCE_DATE_EPOCH=epoch,
            PYTHONPATH=str(Path(msi_script).parent.parent),
        ),
    )
    expect(made.returncode == 0, f"no MSI of {next_version}: {made.stderr}")
    return out


def installed():
    """The products Windows Installer lists, by product code."""
    keys = wine("reg.exe", "query", UNINSTALL).stdout
    return {key for key in re.findall(r"\{[0-9A-F-]{36}\}", keys.upper())}


def files(root):
    """What is on the drive, but for folders Windows has anyway, temporary
    files and logs."""
    return {
        str(path.relative_to(root))
        for path in root.rglob("*")
        if (path.is_file() or "Program Files" in path.parts)
        and "Temp" not in path.parts
        and path.suffix != ".log"
    }


shutil.rmtree(work, ignore_errors=True)
work.mkdir(parents=True)

# Its tables, as deploying it relies on.
found = properties(msi)
expect(
    found.get("UpgradeCode", "").upper() == UPGRADE_CODE,
    f"the upgrade code is {found.get('UpgradeCode')}, not {UPGRADE_CODE}",
)
expect(found.get("ALLUSERS") == "1", "not installed per machine")
expect(found.get("ProductName") == "hestrum", f"named {found.get('ProductName')}")
facts = summary(msi)
expect(
    facts.get("Template") == "x64;1033",
    f"a package for {facts.get('Template')}, not x64",
)
expect(
    facts.get("Created")
    == time.strftime("%a %b %d %H:%M:%S %Y", time.gmtime(int(epoch))),
    f"created {facts.get('Created')}, not at the release's epoch",
)
components = run("msiinfo", "export", str(msi), "Component").stdout.splitlines()[3:]
expect(
    components and all(line.split("\t")[3] == "256" for line in components),
    "a component that is not 64-bit",
)
directories = run("msiinfo", "export", str(msi), "Directory").stdout
expect(
    "INSTALLDIR\tProgramFiles64Folder\thestrum" in directories,
    "not into Program Files\\hestrum",
)

# Another version has its own product and package codes; the same version
# and ZIP make the same MSI.
again = made_again("again.msi", version, found.get("ProductVersion", ""))
expect(
    again.exists() and filecmp.cmp(msi, again, shallow=False),
    "the same ZIP made a second, different MSI",
)
next_msi = made_again("next.msi", "99.0.0", "99.0.0")
product, next_product = found.get("ProductCode", ""), properties(next_msi).get(
    "ProductCode", ""
)
expect(
    uuid.UUID(product) != uuid.UUID(next_product), "two versions with one product code"
)
expect(
    summary(next_msi).get("Revision number (UUID)")
    != facts.get("Revision number (UUID)"),
    "two versions with one package code",
)
expect(
    properties(next_msi).get("UpgradeCode") == found.get("UpgradeCode"),
    "a version with its own upgrade code",
)

# What it holds is what the ZIP holds.
extracted = work / "extracted"
run("msiextract", "-C", str(extracted), str(msi))
with zipfile.ZipFile(archive) as unpacked:
    entries = {name: unpacked.read(name) for name in unpacked.namelist()}
held = (
    {
        str(path.relative_to(extracted / "hestrum")): path.read_bytes()
        for path in (extracted / "hestrum").rglob("*")
        if path.is_file()
    }
    if (extracted / "hestrum").is_dir()
    else {}
)
expect(
    held.keys() == entries.keys(),
    f"the MSI holds {sorted(held)}, the ZIP {sorted(entries)}",
)
expect(
    all(held.get(name) == data for name, data in entries.items()),
    "the MSI's files are not the ZIP's bytes",
)

# Under wine, its server kept up between the calls.
keeper = wine_session.keep_up(wine_run)
drive = Path(wine("winepath.exe", "-u", "C:\\").stdout.strip())
program_files = Path(
    wine(
        "winepath.exe",
        "-u",
        wine("cmd.exe", "/c", "echo %ProgramFiles%").stdout.strip(),
    ).stdout.strip()
)
before, products_before = files(drive), installed()
exe = program_files / "hestrum" / "hestrum.exe"

ran = wine("msiexec.exe", "/i", wine_session.windows_path(msi), "/qn")
expect(
    ran.returncode == 0, f"msiexec /i exited {ran.returncode}: {ran.stdout}{ran.stderr}"
)
expect(
    exe.is_file() and exe.read_bytes() == entries.get("hestrum.exe"),
    "no hestrum.exe of the ZIP's bytes under Program Files\\hestrum",
)
expect(
    exe.parent.is_dir() and {p.name for p in exe.parent.iterdir()} == set(entries),
    "Program Files\\hestrum holds other files than the ZIP",
)
expect(
    "{" + product.strip("{}").upper() + "}" in installed(),
    "the product is not listed as installed",
)

# The installed exe runs: its first notice comes at once.
started = subprocess.Popen(
    [wine_run, "C:\\Program Files\\hestrum\\hestrum.exe"],
    stdout=subprocess.DEVNULL,
    stderr=subprocess.PIPE,
    text=True,
)
try:
    ready, _, _ = select.select([started.stderr], [], [], 60)
    line = started.stderr.readline() if ready else "nothing in a minute"
finally:
    started.kill()
    started.wait()
expect(
    re.fullmatch(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d INFO \S+/register\n", line),
    f"the installed hestrum.exe wrote {line!r}",
)

# A later version replaces it; an earlier one is refused.
ran = wine("msiexec.exe", "/i", wine_session.windows_path(next_msi), "/qn")
expect(ran.returncode == 0, f"msiexec /i of a later version exited {ran.returncode}")
now = installed()
expect(
    "{" + next_product.strip("{}").upper() + "}" in now
    and "{" + product.strip("{}").upper() + "}" not in now,
    f"after the upgrade, installed: {sorted(now - products_before)}",
)
ran = wine("msiexec.exe", "/i", wine_session.windows_path(msi), "/qn")
expect(ran.returncode != 0, "an earlier version installed over a later one")
expect(exe.is_file(), "a refused downgrade took hestrum.exe away")

# Removed, it leaves nothing.
ran = wine("msiexec.exe", "/x", wine_session.windows_path(next_msi), "/qn")
expect(ran.returncode == 0, f"msiexec /x exited {ran.returncode}")
left = files(drive) - before
expect(not left, f"removal left {sorted(left)}")
expect(
    installed() == products_before,
    f"removal left products {sorted(installed() - products_before)}",
)
wine_session.let_go(keeper)

for fault in faults:
    print("FAILED:", fault, file=sys.stderr)
print("the MSI: its tables, its files, and install, upgrade and removal under wine")
sys.exit(1 if faults else 0)
