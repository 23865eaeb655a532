#!/usr/bin/python3
"""Writes the Debian package from the tree cmake --install staged, with
Debian's own tools, as debhelper would: dpkg-shlibdeps finds what the
binary needs, dpkg-gencontrol writes the control file (Installed-Size
too), dpkg-deb packs it. Static-Built-Using names the source packages
whose code the link took (linked.py). The md5sums are written here, as
dh_md5sums writes them, for no dpkg tool does.

The same staged bytes make the same package, whoever packs them, under
whatever umask, in whatever path and file system: every time is SECONDS,
every owner root, the modes are set, and dpkg-deb packs in name order.

Usage: deb.py STAGE OUT --debian DIR --epoch SECONDS --map LABEL=MAP
              [--script FILE...]
DIR holds the package's control and changelog, as a source package's
debian/ folder does; each FILE is a maintainer script.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import archive
import linked


def static_built_using(maps):
    """The source packages whose code the link put into the binary, as a
    Debian package names them."""
    found = linked.packaged(linked.components(maps))
    sources = sorted({(entry["source"], entry["source_version"]) for entry in found})
    return ", ".join(f"{source} (= {version})" for source, version in sources)


def files_of(stage):
    """The package's files, by their path in it, in name order."""
    return sorted(
        path.relative_to(stage).as_posix()
        for path in Path(stage).rglob("*")
        if path.is_file() and path.relative_to(stage).parts[0] != "DEBIAN"
    )


def build(stage, out, debian, epoch, maps, scripts):
    stage, debian = Path(stage), Path(debian)
    shutil.rmtree(stage / "DEBIAN", ignore_errors=True)
    files = files_of(stage)
    with tempfile.TemporaryDirectory() as work:
        substvars = Path(work) / "substvars"
        binaries = [
            f"-e{os.path.relpath(stage / name, debian.parent)}"
            for name in files
            if os.access(stage / name, os.X_OK)
        ]
        # dpkg-shlibdeps and dpkg-gencontrol read debian/control where they
        # run; dpkg-shlibdeps knows the package's root by its DEBIAN.
        control = stage / "DEBIAN"
        control.mkdir()
        subprocess.run(
            ["dpkg-shlibdeps", f"-T{substvars}", *binaries],
            cwd=debian.parent,
            check=True,
        )
        with open(substvars, "a") as found:
            found.write(f"hestrum:Static-Built-Using={static_built_using(maps)}\n")
        # Counted without the control folder, which Installed-Size leaves out.
        control.rmdir()
        fields = subprocess.run(
            [
                "dpkg-gencontrol",
                f"-c{debian / 'control'}",
                f"-l{debian / 'changelog'}",
                f"-T{substvars}",
                f"-f{Path(work) / 'files'}",
                f"-P{stage}",
                "-O",
            ],
            cwd=debian.parent,
            capture_output=True,
            text=True,
            check=True,
        ).stdout
    control.mkdir()
    (control / "control").write_text(fields)
    md5sums = "".join(
        f"{hashlib.md5((stage / name).read_bytes()).hexdigest()}  {name}\n"
        for name in files
    )
    (control / "md5sums").write_text(md5sums)
    for script in scripts:
        shutil.copyfile(script, control / Path(script).name)
        (control / Path(script).name).chmod(0o755)
    # What the packer's umask and clock left, set as dpkg wants it.
    for folder, directories, names in os.walk(stage):
        os.chmod(folder, 0o755)
        os.utime(folder, (epoch, epoch))
        for name in names:
            path = os.path.join(folder, name)
            os.chmod(path, 0o755 if os.access(path, os.X_OK) else 0o644)
            os.utime(path, (epoch, epoch))
    with tempfile.TemporaryDirectory() as work:
        packed = Path(work) / "package.deb"
        subprocess.run(
            ["dpkg-deb", "--root-owner-group", "-Zgzip", "--build", stage, packed],
            env=dict(os.environ, SOURCE_DATE_EPOCH=str(epoch)),
            stdout=subprocess.DEVNULL,
            check=True,
        )
        archive.publish(out, packed.read_bytes())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("stage")
    parser.add_argument("out")
    parser.add_argument("--debian", required=True)
    parser.add_argument("--epoch", required=True, type=int)
    parser.add_argument("--map", action="append", default=[])
    parser.add_argument("--script", action="append", default=[])
    args = parser.parse_args()
    maps = [tuple(argument.split("=", 1)) for argument in args.map]
    build(args.stage, args.out, args.debian, args.epoch, maps, args.script)


if __name__ == "__main__":
    main()
