#!/usr/bin/python3
"""The Debian package's bytes depend on the staged files alone: the tree the
deb target staged, copied twice, once on this file system in name order
under umask 022, once on a tmpfs (where there is one) in the opposite order
under umask 077 with other file times, makes the same package both times,
and the same as the build's own.

Usage: deb_stage_test.py DEB DEBIAN_DIR PACKAGING EPOCH LABEL=MAP SCRIPT... WORK
DEBIAN_DIR is the build's debian/ folder, with the staged tree in hestrum/.
"""

import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from test_script import finish

deb, debian, packaging, epoch, link_map = sys.argv[1:6]
scripts, work = sys.argv[6:-1], Path(sys.argv[-1])
debian = Path(debian)
stage = debian / "hestrum"
shutil.rmtree(work, ignore_errors=True)
work.mkdir(parents=True)
faults = []


def tmpfs():
    """A tmpfs folder to write in, or None."""
    for candidate in ("/dev/shm", "/run", "/tmp"):
        kind = subprocess.run(
            ["findmnt", "--noheadings", "--output", "FSTYPE", "--target", candidate],
            capture_output=True,
            text=True,
        ).stdout.split()
        if kind and kind[-1] == "tmpfs" and os.access(candidate, os.W_OK):
            return candidate
    return None


def copy(into, reverse, umask, when):
    """The staged tree, without its control folder, copied into into/debian/
    hestrum, entries made in name order or the opposite, each dated when."""
    names = sorted(
        path.relative_to(stage)
        for path in stage.rglob("*")
        if path.relative_to(stage).parts[0] != "DEBIAN"
    )
    target = into / "debian" / "hestrum"
    old = os.umask(umask)
    try:
        target.mkdir(parents=True)
        for name in ("control", "changelog"):
            shutil.copy(debian / name, into / "debian" / name)
        for name in sorted(names, reverse=reverse):
            source, copied = stage / name, target / name
            if source.is_dir():
                copied.mkdir(parents=True, exist_ok=True)
            else:
                copied.parent.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(source, copied)
                if os.access(source, os.X_OK):
                    copied.chmod(0o777 & ~umask)
        for path in [target, *target.rglob("*")]:
            os.utime(path, (when, when))
    finally:
        os.umask(old)
    return target


fast = tmpfs()
elsewhere = tempfile.mkdtemp(dir=fast)
if not fast:
    print("no tmpfs here: both copies are on the same kind of file system")
try:
    made = []
    for root, reverse, umask, when in (
        (work, False, 0o022, 1_000_000_000),
        (Path(elsewhere), True, 0o077, 2_000_000_000),
    ):
        target = copy(root, reverse, umask, when)
        out = root / "hestrum.deb"
        run = subprocess.run(
            [
                sys.executable,
                f"{packaging}/deb.py",
                target,
                out,
                "--debian",
                root / "debian",
                "--epoch",
                epoch,
                "--map",
                link_map,
                *[f"--script={script}" for script in scripts],
            ],
            capture_output=True,
            text=True,
        )
        if run.returncode != 0:
            faults.append(f"deb.py on the copy in {root} failed: {run.stderr}")
        made.append(out)
    if not faults:
        if not filecmp.cmp(made[0], made[1], shallow=False):
            faults.append("two copies of the same staged tree made different packages")
        if not filecmp.cmp(made[0], deb, shallow=False):
            faults.append(
                "a copy of the staged tree made another package than the build"
            )
finally:
    shutil.rmtree(elsewhere)
shutil.rmtree(work)
finish(faults, "the same package from both copies and the build, byte for byte")
