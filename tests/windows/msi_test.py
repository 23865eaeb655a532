#!/usr/bin/env python3
"""Checks the MSI as an administrator deploying it relies on: per machine,
64-bit, the upgrade code every release keeps, upper-case, and the codes its
version gives; hestrum.exe versioned, with no hash; a _Validation table of
every column; the very bytes of the ZIP; and under wine's msiexec, a silent
install into Program Files whose hestrum.exe runs, a later version that
replaces it, an earlier one that is refused, and a removal that leaves no
file and no registry key behind. An upgrade and a removal end the
hestrum.exe started from Program Files, and only it: a copy started from
another folder runs on. BOOTTASK=1 and LOGONTASK=1 register their tasks
in wine's task store, an upgrade keeps them and a removal deletes them.

What only a real Windows shows: Group Policy, Intune or Configuration
Manager deploying it, Windows Installer's own rules (ICE validation), the
folder's grant to LOCAL SERVICE (wine keeps no ACL), and Task Scheduler
starting the tasks (wine's keeps no trigger or principal).

Usage: msi_test.py MSI ZIP MSI_SCRIPT END_INSTALLED WINE_RUN VERSION EPOCH
                   MANUFACTURER DESCRIPTION WORK_DIR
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
from test_script import finish

(
    msi,
    archive,
    msi_script,
    end_installed,
    wine_run,
    version,
    epoch,
    manufacturer,
    description,
    work,
) = sys.argv[1:]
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


def table(package, name):
    """A table's rows, each a list of its fields, as msiinfo exports it (in
    the work folder, where it writes a table's streams)."""
    text = run("msiinfo", "export", str(package), name, cwd=work).stdout
    return [line.split("\t") for line in text.splitlines()[3:]]


def summary(package):
    # msiinfo shows the times in the local zone: read in UTC, whatever TZ is.
    text = run(
        "msiinfo", "suminfo", str(package), env=dict(os.environ, TZ="UTC0")
    ).stdout
    return dict(re.findall(r"^([^:]+): (.*)$", text, re.M))


def made_again(name, next_version, product_version):
    """An MSI of a version, made from the same ZIP as the release's."""
    out = work / name
    arguments = ["--zip", archive, "--version", next_version]
    arguments += ["--product-version", product_version, "--out", str(out)]
    arguments += ["--manufacturer", manufacturer, "--description", description]
    arguments += ["--end-installed", end_installed]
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
    found.get("UpgradeCode") == UPGRADE_CODE,
    f"the upgrade code is {found.get('UpgradeCode')}, not {UPGRADE_CODE}",
)
upgrades = table(msi, "Upgrade")
expect(
    upgrades and all(row[0] == UPGRADE_CODE for row in upgrades),
    f"the Upgrade table names {sorted({row[0] for row in upgrades})}",
)
expect(
    found.get("Manufacturer") == manufacturer, f"made by {found.get('Manufacturer')}"
)
# hestrum.exe by its version, which decides whether a file on the disk is
# replaced; every other file by its hash.
rows = {row[2].split("|")[-1]: row for row in table(msi, "File")}
hashed = {row[0] for row in table(msi, "MsiFileHash")}
exe_row = rows.get("hestrum.exe", ["", "", "", "", ""])
expect(
    exe_row[4] == found.get("ProductVersion"),
    f"hestrum.exe is versioned {exe_row[4]!r} in File, not as its resource",
)
expect(exe_row[0] not in hashed, "hestrum.exe has a MsiFileHash row")
expect(
    hashed == {row[0] for name, row in rows.items() if name != "hestrum.exe"},
    "an unversioned file with no MsiFileHash row",
)
# Every column of every table, and no other, in _Validation.
columns = {
    (name, column)
    for name in run("msiinfo", "tables", str(msi)).stdout.split()
    if not name.startswith("_")
    for column in run("msiinfo", "export", str(msi), name, cwd=work)
    .stdout.splitlines()[0]
    .split("\t")
}
validated = {(row[0], row[1]) for row in table(msi, "_Validation")}
expect(
    validated == columns,
    f"_Validation lacks {sorted(columns - validated)[:5]},"
    f" has no such {sorted(validated - columns)[:5]}",
)
# Its lifecycle: deferred, as the installer's own account, the copies ended
# after the tasks are deleted and before any file goes or is replaced.
actions = {row[0]: row for row in table(msi, "CustomAction")}
sequence = {row[0]: row for row in table(msi, "InstallExecuteSequence")}
for action in ("EndInstalled", "DeleteBOOTTASK", "DeleteLOGONTASK"):
    expect(
        action in actions and int(actions[action][1]) & 0xC00 == 0xC00,
        f"{action} is not deferred as the installer's account",
    )
order = [
    int(sequence.get(action, ["", "", "-1"])[2])
    for action in (
        "InstallInitialize",
        "DeleteBOOTTASK",
        "DeleteLOGONTASK",
        "EndInstalled",
        "RemoveFiles",
        "InstallFiles",
        "CreateBOOTTASK",
        "InstallFinalize",
    )
]
expect(order == sorted(order) and -1 not in order, f"sequenced {order}")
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
components = table(msi, "Component")
expect(
    components and all(int(row[3]) & 256 for row in components),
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

tasks = drive / "windows" / "system32" / "tasks"
ran = wine(
    "msiexec.exe",
    "/i",
    wine_session.windows_path(msi),
    "/qn",
    "BOOTTASK=1",
    "LOGONTASK=1",
)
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
expect(
    (drive / "ProgramData" / "hestrum").is_dir(),
    "BOOTTASK=1 made no %ProgramData%\\hestrum",
)


def registered():
    """The tasks in wine's store, by name, with what each runs."""
    return {
        path.name: path.read_bytes().decode("utf-8", "replace")
        for path in tasks.glob("hestrum-*")
    }


now = registered()
expect(
    set(now) == {"hestrum-boot", "hestrum-logon"},
    f"BOOTTASK=1 LOGONTASK=1 registered {sorted(now)}",
)
# Wine's store keeps a task's name and description, not its action.
for name, log in (
    ("hestrum-boot", "%ProgramData%\\hestrum\\notice.log"),
    ("hestrum-logon", "%LOCALAPPDATA%\\hestrum\\notice.log"),
):
    expect(log in now.get(name, ""), f"{name} is not the task of the ZIP's file")
print("registered:", *sorted(now), "in", tasks)


def start(path):
    """hestrum.exe started under wine, once its first notice has come."""
    started = subprocess.Popen(
        [wine_run, path],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
    )
    ready, _, _ = select.select([started.stderr], [], [], 60)
    line = started.stderr.readline() if ready else "nothing in a minute"
    expect(
        re.fullmatch(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d INFO \S+/register\n", line),
        f"{path} wrote {line!r}",
    )
    return started


def ended(process):
    try:
        process.wait(timeout=60)
        return True
    except subprocess.TimeoutExpired:
        return False


# The installed exe runs, and so does a copy in another folder, as a ZIP
# install in %LOCALAPPDATA% would.
elsewhere = work / "elsewhere" / "hestrum.exe"
elsewhere.parent.mkdir()
elsewhere.write_bytes(entries.get("hestrum.exe", b""))
running = start("C:\\Program Files\\hestrum\\hestrum.exe")
other = start(wine_session.windows_path(elsewhere))

# A later version replaces it, ending the copy it replaces and only that;
# the tasks stay registered. An earlier one is refused, and ends nothing.
ran = wine("msiexec.exe", "/i", wine_session.windows_path(next_msi), "/qn")
expect(ran.returncode == 0, f"msiexec /i of a later version exited {ran.returncode}")
now = installed()
expect(
    "{" + next_product.strip("{}").upper() + "}" in now
    and "{" + product.strip("{}").upper() + "}" not in now,
    f"after the upgrade, installed: {sorted(now - products_before)}",
)
upgraded = ended(running), other.poll() is None
expect(upgraded[0], "the upgrade left the installed hestrum.exe running")
expect(upgraded[1], "the upgrade ended a hestrum.exe of another folder")
expect(
    set(registered()) == {"hestrum-boot", "hestrum-logon"},
    f"after the upgrade, registered: {sorted(registered())}",
)
print("upgrade: installed copy ended %s, other copy running %s" % upgraded)
running = start("C:\\Program Files\\hestrum\\hestrum.exe")
ran = wine("msiexec.exe", "/i", wine_session.windows_path(msi), "/qn")
expect(ran.returncode != 0, "an earlier version installed over a later one")
expect(exe.is_file(), "a refused downgrade took hestrum.exe away")
expect(running.poll() is None, "a refused downgrade ended the installed hestrum.exe")

# Removed, it leaves nothing: the installed copy ended, its file and its
# tasks gone; the other copy runs on.
ran = wine("msiexec.exe", "/x", wine_session.windows_path(next_msi), "/qn")
expect(ran.returncode == 0, f"msiexec /x exited {ran.returncode}")
removed = ended(running), other.poll() is None
expect(removed[0], "the removal left the installed hestrum.exe running")
expect(not exe.exists(), "the removal left hestrum.exe on the disk")
expect(removed[1], "the removal ended a hestrum.exe of another folder")
expect(not registered(), f"the removal left the tasks {sorted(registered())}")
expect(
    not (drive / "ProgramData" / "hestrum").exists(),
    "the removal left the boot task's empty folder",
)
expect(
    wine("reg.exe", "query", "HKLM\\Software\\hestrum").returncode != 0,
    "the removal left the tasks' properties in the registry",
)
print("removal: installed copy ended %s, other copy running %s;" % removed)
print("  hestrum.exe on the disk:", exe.exists(), "tasks left:", sorted(registered()))
# Whatever a fault left running ends with the test.
for process in (running, other):
    process.kill()
    process.wait()
left = files(drive) - before
expect(not left, f"removal left {sorted(left)}")
expect(
    installed() == products_before,
    f"removal left products {sorted(installed() - products_before)}",
)
wine_session.let_go(keeper)

finish(
    faults,
    "the MSI: its tables, its files, and install, upgrade and removal under wine,"
    " with its copies and its tasks",
)
